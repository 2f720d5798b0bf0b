// Real connections through two facades: curl talks to a relay that pushes
// both directions through the parser, as the rules object does, and nginx
// serves on a loopback port with a configuration made by the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "TestRoot.h"

namespace {

using testsupport::RunCommand;

// The shell's `command -v` looks the name up in PATH, and exit status 0 means it was found. The
// name goes into the command line unquoted, so pass plain program names.
bool HaveProgram(const std::string& name) { return RunCommand("command -v " + name + " >/dev/null 2>&1") == 0; }

// A loopback port that was free a moment ago.
int FreePort()
{
    // The zeroed address asks for port 0, which makes the kernel pick a free one; getsockname then
    // reads the choice back. Another process can take the port once the socket is closed, which is
    // why StartNginx tries more than once.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The standard fixes the sequence of mt19937, so a seed gives the same bytes on every run. Text
// uses the letters a to z; binary data takes any byte value, zeros and line ends included.
void WriteRandom(const std::string& path, size_t size, unsigned seed, bool text)
{
    std::mt19937 random(seed);
    std::string data(size, 0);
    for (char& c : data) c = text ? static_cast<char>('a' + random() % 26) : static_cast<char>(random());
    testsupport::WriteFile(path, data);
}

// Each test has its own nginx and relay under its own root folder. nginx starts first, because the
// relay gets nginx's port as an argument, and the relay is stopped first.
class HttpRoundTrip : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp before any process is started, so relay_ is still -1 in
        // TearDown.
        if (!HaveProgram("nginx") || !HaveProgram("curl")) {
            GTEST_SKIP() << "nginx or curl is missing (Debian packages nginx-light and curl)";
        }
        dir_ = root_.path();
        // mkdir makes one level at a time, so "www" has to come before "www/upload".
        for (const char* sub : {"www", "www/upload", "store", "temp"}) ::mkdir((dir_ + "/" + sub).c_str(), 0700);
        StartNginx();
        StartRelay();
    }

    void TearDown() override
    {
        // The relay leads its own process group, and the negated number signals that whole group.
        // Without the check, -1 would turn into a signal for process 1, and 0 would reach the
        // test's own group.
        if (relay_ > 0) {
            ::kill(-relay_, SIGTERM);
            ::waitpid(relay_, nullptr, 0);
        }
        if (testsupport::FileExists(dir_ + "/nginx.pid")) {
            // nginx has turned into a daemon and is no child of the test, so waitpid cannot wait
            // for it. Its end is polled with signal 0 instead, for at most 200 * 25 ms = 5 s.
            const pid_t pid = std::stoi(testsupport::ReadFile(dir_ + "/nginx.pid"));
            ::kill(pid, SIGTERM);
            // Gone before its folder goes: an nginx still ending writes there.
            for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) ::usleep(25000);
        }
    }

    // Every attempt takes a new port and writes the configuration again, so a port lost to another
    // process costs one attempt. After five failures the test reports nginx's error log.
    void StartNginx()
    {
        const passwd* user = ::getpwuid(::geteuid());
        for (int attempt = 0; attempt < 5; ++attempt) {
            nginxPort_ = FreePort();
            // As root, nginx would hand its workers to an unprivileged user, who could not enter
            // folders of mode 0700; hence the `user` line. All paths lie under dir_, so system
            // folders are not needed. A body size of 0 lifts the upload limit.
            std::string conf = std::string(::geteuid() == 0 ? "user root root;\n" : "") + "daemon on;\npid " + dir_ +
                               "/nginx.pid;\nerror_log " + dir_ + "/error.log;\nevents { worker_connections 64; }\n"
                               "http {\n  access_log off;\n  client_body_temp_path " + dir_ + "/temp/body;\n"
                               "  proxy_temp_path " + dir_ + "/temp/proxy;\n  fastcgi_temp_path " + dir_ +
                               "/temp/fastcgi;\n  uwsgi_temp_path " + dir_ + "/temp/uwsgi;\n  scgi_temp_path " + dir_ +
                               "/temp/scgi;\n  sendfile on;\n  gzip on;\n  gzip_types text/plain;\n"
                               "  gzip_min_length 1;\n  keepalive_requests 1000;\n  server {\n"
                               "    listen 127.0.0.1:" + std::to_string(nginxPort_) + ";\n    root " + dir_ + "/www;\n"
                               "    location /cookies {\n      add_header Set-Cookie \"a=1\";\n"
                               "      add_header Set-Cookie \"b=2; Path=/; HttpOnly\";\n"
                               "      add_header Set-Cookie \"c=3\";\n      return 200 \"ok\\n\";\n    }\n"
                               "    location /upload/ { dav_methods PUT; create_full_put_path on; "
                               "client_max_body_size 0; }\n  }\n}\n";
            (void)user;
            testsupport::WriteFile(dir_ + "/nginx.conf", conf);
            std::string output;
            // nginx listens before it turns into a daemon: when it returns,
            // the port is open.
            if (RunCommand("nginx -c " + dir_ + "/nginx.conf -p " + dir_ + " 2>&1", &output) == 0) return;
        }
        FAIL() << "nginx did not start: " << testsupport::ReadFile(dir_ + "/error.log");
    }

    // The relay's standard output is a pipe, on which it reports the port it listens on.
    void StartRelay()
    {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        relay_ = ::fork();
        // Parent and child both call setpgid, so the group exists whichever of them runs first. If
        // execl fails, _exit ends the child without running the test program's own cleanup.
        if (relay_ == 0) {
            ::setpgid(0, 0);
            ::dup2(pipeFds[1], 1);
            ::close(pipeFds[0]);
            const std::string program = testsupport::HelperPath("httpparser_relay");
            const std::string port = std::to_string(nginxPort_);
            const std::string store = dir_ + "/store";
            ::execl(program.c_str(), program.c_str(), port.c_str(), store.c_str(), nullptr);
            ::_exit(127);
        }
        ::setpgid(relay_, relay_);
        ::close(pipeFds[1]);
        // poll also returns 1 when the relay dies and the pipe closes; read then gives 0 and the
        // next assertion fails. This works because the parent has closed its own writing end.
        pollfd readable{pipeFds[0], POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 10000), 1) << "the relay did not start";
        // One byte less than the buffer is read, so the text stays terminated for stoi.
        char text[16] = {};
        ASSERT_GT(::read(pipeFds[0], text, sizeof text - 1), 0);
        ::close(pipeFds[0]);
        relayPort_ = std::stoi(text);
    }

    // Addresses name the relay's port, not nginx's, so that the transfers go through the parser.
    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(relayPort_) + path;
    }
    std::string Www(const std::string& name) const { return dir_ + "/www/" + name; }
    std::string Temp(const std::string& name) const { return dir_ + "/temp/" + name; }

    std::string dir_;
    int nginxPort_ = 0;
    int relayPort_ = 0;
    pid_t relay_ = -1;
};

TEST_F(HttpRoundTrip, KeepAliveWithSeveralUrls)
{
    WriteRandom(Www("a.txt"), 300000, 1, true);
    testsupport::WriteFile(Www("b.txt"), "hello\n");
    WriteRandom(Www("c.bin"), 70000, 2, false);
    std::string log;
    ASSERT_EQ(RunCommand("curl -sv -o " + Temp("1") + " -o " + Temp("2") + " -o " + Temp("3") + " " + Url("/a.txt") +
                             " " + Url("/b.txt") + " " + Url("/c.bin"),
                         &log, true),
              0)
        << log;
    EXPECT_EQ(testsupport::ReadFile(Temp("1")), testsupport::ReadFile(Www("a.txt")));
    EXPECT_EQ(testsupport::ReadFile(Temp("2")), "hello\n");
    EXPECT_EQ(testsupport::ReadFile(Temp("3")), testsupport::ReadFile(Www("c.bin")));
    // Three transfers over one connection give two of these messages: the first opens it, the
    // other two reuse it. A connection cut in between would lower the count.
    size_t reused = 0;
    for (size_t at = log.find("Re-using existing connection"); at != std::string::npos;
         at = log.find("Re-using existing connection", at + 1)) {
        ++reused;
    }
    EXPECT_EQ(reused, 2u) << log;
}

// Both kinds of response have no body: HEAD announces 12345 bytes that never follow, and 304 ends
// after its head.
TEST_F(HttpRoundTrip, HeadAndRevalidation)
{
    WriteRandom(Www("a.txt"), 12345, 3, true);
    std::string head;
    ASSERT_EQ(RunCommand("curl -sI " + Url("/a.txt"), &head), 0);
    EXPECT_NE(head.find("Content-Length: 12345\r\n"), std::string::npos) << head;
    std::string code;
    // With a file name, -z sends that file's modification time. It is the very file nginx serves,
    // so both answers are 304, and -w prints the code once per transfer.
    ASSERT_EQ(RunCommand("curl -s -z " + Www("a.txt") + " -o /dev/null -w '%{http_code}' " + Url("/a.txt") + " " +
                             Url("/a.txt"),
                         &code),
              0);
    EXPECT_EQ(code, "304304");
}

// nginx compresses while sending and cannot know the length beforehand, hence the chunks. curl
// unpacks the body, so the comparison is with the plain file.
TEST_F(HttpRoundTrip, GzipWithChunkedTransfer)
{
    WriteRandom(Www("big.txt"), 2000000, 4, true);
    std::string headers;
    ASSERT_EQ(RunCommand("curl -s --compressed -D - -o " + Temp("out") + " " + Url("/big.txt"), &headers), 0);
    EXPECT_NE(headers.find("Content-Encoding: gzip"), std::string::npos) << headers;
    EXPECT_EQ(testsupport::ReadFile(Temp("out")), testsupport::ReadFile(Www("big.txt")));
}

// Reading from standard input, curl does not know the length and sends chunks. 201 says that the
// file is new.
TEST_F(HttpRoundTrip, ChunkedUploadArrivesByteIdentical)
{
    WriteRandom(Temp("upload.src"), 1500000, 5, false);
    std::string code;
    ASSERT_EQ(RunCommand("curl -s -T - -o /dev/null -w '%{http_code}' " + Url("/upload/f.bin") + " < " +
                             Temp("upload.src"),
                         &code),
              0);
    EXPECT_EQ(code, "201");
    EXPECT_EQ(testsupport::ReadFile(Www("upload/f.bin")), testsupport::ReadFile(Temp("upload.src")));
}

TEST_F(HttpRoundTrip, SeveralSetCookieFieldsArriveIntact)
{
    std::string headers;
    ASSERT_EQ(RunCommand("curl -s -D - -o /dev/null " + Url("/cookies"), &headers), 0);
    // One search string covers all three fields, so joining, reordering or separating them fails
    // the test.
    EXPECT_NE(headers.find("Set-Cookie: a=1\r\nSet-Cookie: b=2; Path=/; HttpOnly\r\nSet-Cookie: c=3\r\n"),
              std::string::npos)
        << headers;
}

TEST_F(HttpRoundTrip, BodyAbove4GiBKeepsItsHash)
{
    // A sparse file with marks at its start, around 4 GiB and at its end.
    const std::string big = Www("huge.bin");
    // 4700000000 is 405032704 above 2^32, which is what a 32-bit length would shrink to. MIDDLE
    // fills the last six bytes below 4 GiB and END the last three of the file; notrunc keeps the
    // size.
    ASSERT_EQ(RunCommand("truncate -s 4700000000 " + big + " && printf START | dd of=" + big +
                         " conv=notrunc status=none && printf MIDDLE | dd of=" + big +
                         " bs=1 seek=4294967290 conv=notrunc status=none && printf END | dd of=" + big +
                         " bs=1 seek=4699999997 conv=notrunc status=none"),
              0);
    // Both sums are taken from standard input, so the two output lines carry the same name and can
    // be compared whole.
    std::string expected, actual;
    ASSERT_EQ(RunCommand("md5sum < " + big, &expected), 0);
    ASSERT_EQ(RunCommand("curl -s " + Url("/huge.bin") + " | md5sum", &actual), 0);
    EXPECT_EQ(actual, expected);
}

}  // namespace
