// Bad IDL stops the build: the interface compiler names the file and the line
// of each mistake, exits with a failure and writes no header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestRoot.h"

namespace {

using testsupport::FileExists;
using testsupport::PlatformTest;
using testsupport::RunCommand;
using testsupport::WriteFile;

// Both pointers refer to string literals, so nothing is owned or freed. The name is relative to
// the test root, and an import in another file's text must use the same name to find it.
struct SourceFile {
    const char* name;
    const char* text;
};

// One row of the table. Rows are filled by aggregate initialization, so the order of the fields
// here is the order of the values in each row, and reordering them means editing every row.
struct Mistake {
    const char* what;
    // Order matters only for the first entry, which goes on the command line. The others are
    // written beside it and reached through its import lines, as b.idl and c.idl are.
    std::vector<SourceFile> files;  // the first one is compiled
    // Can differ from the compiled file. In the import cycle row a.idl is compiled, but b.idl
    // holds the import that closes the cycle, so b.idl is expected.
    const char* reportedFile;
    int line;
    // Looked up as a substring, so it needs only the words that tell this mistake from others. It
    // must still match letter for letter, quotes included.
    const char* reason;             // a part of the reported reason
};

// A sound interface that the mistakes below start from.
constexpr const char* kHeader = "[object, uuid(11111111-2222-3333-4444-555555555555)]\n";

// The table is a local static, built on the first call and kept until the program ends, so the
// returned reference stays valid. To cover another mistake, add a row; the test that walks the
// table needs no change.
const std::vector<Mistake>& Mistakes()
{
    static const std::vector<Mistake> cases = {
        {"missing semicolon", {{"a.idl", "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                                         "interface IA : IUnknown {\n"
                                         "    HRESULT f()\n"
                                         "    HRESULT g();\n"
                                         "};\n"}},
         "a.idl", 4, "expected ';' after method f"},
        {"unknown type", {{"a.idl", "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                                    "interface IA : IUnknown {\n"
                                    "    HRESULT f([in] Frobnicator x);\n"
                                    "};\n"}},
         "a.idl", 3, "unknown type 'Frobnicator'"},
        {"malformed uuid", {{"a.idl", "\n[object, uuid(1234-5678)]\ninterface IA : IUnknown { };\n"}},
         "a.idl", 2, "malformed uuid"},
        {"uuid used twice", {{"a.idl", "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                                       "interface IA : IUnknown { };\n"
                                       "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                                       "interface IB : IUnknown { };\n"}},
         "a.idl", 3, "already used by 'IA'"},
        {"interface without uuid", {{"a.idl", "\n\n[object]\ninterface IA : IUnknown { };\n"}},
         "a.idl", 4, "has no uuid"},
        {"unknown attribute", {{"a.idl", "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                                         "interface IA : IUnknown {\n"
                                         "    HRESULT f([inn] long x);\n"
                                         "};\n"}},
         "a.idl", 3, "unknown attribute 'inn'"},
        {"[out] by value", {{"a.idl", "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                                      "interface IA : IUnknown {\n"
                                      "\n"
                                      "    HRESULT f([out] long x);\n"
                                      "};\n"}},
         "a.idl", 4, "[out] parameter 'x' must be a pointer"},
        {"[out] interface with one star", {{"a.idl", "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                                                     "interface IA : IUnknown {\n"
                                                     "    HRESULT f([out] IUnknown* x);\n"
                                                     "};\n"}},
         "a.idl", 3, "needs two pointer levels"},
        {"interface by value", {{"a.idl", "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                                          "interface IA : IUnknown {\n"
                                          "    HRESULT f([in] IUnknown x);\n"
                                          "};\n"}},
         "a.idl", 3, "only be used through a pointer"},
        {"size_is names no parameter", {{"a.idl", "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                                                  "interface IA : IUnknown {\n"
                                                  "    HRESULT f([in] long n,\n"
                                                  "              [in, size_is(count)] byte* data);\n"
                                                  "};\n"}},
         "a.idl", 4, "unknown name 'count'"},
        {"[in] data sized by an [out] parameter", {{"a.idl", "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                                                             "interface IA : IUnknown {\n"
                                                             "    HRESULT f([out] long* n,\n"
                                                             "              [in, size_is(*n)] byte* data);\n"
                                                             "};\n"}},
         "a.idl", 4, "uses [out] parameter 'n'"},
        {"size_is of a pointer", {{"a.idl", "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                                            "interface IA : IUnknown {\n"
                                            "    HRESULT f([in, out] long* n, [out, size_is(n)] byte* data);\n"
                                            "};\n"}},
         "a.idl", 3, "write *n"},
        {"[string] on a number", {{"a.idl", "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                                            "interface IA : IUnknown {\n"
                                            "    HRESULT f([in, string] long* x);\n"
                                            "};\n"}},
         "a.idl", 3, "must be a character pointer"},
        {"method returning long", {{"a.idl", "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                                             "interface IA : IUnknown {\n"
                                             "    long f();\n"
                                             "};\n"}},
         "a.idl", 3, "must return HRESULT"},
        {"method twice", {{"a.idl", "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                                    "interface IA : IUnknown {\n"
                                    "    HRESULT f();\n"
                                    "    HRESULT f();\n"
                                    "};\n"}},
         "a.idl", 4, "method 'f' is already defined at a.idl:3"},
        {"unknown base", {{"a.idl", "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                                    "interface IA : IMissing { };\n"}},
         "a.idl", 2, "unknown base interface 'IMissing'"},
        {"enum value beyond 32 bits", {{"a.idl", "typedef enum E {\n"
                                                 "    eSmall = 1,\n"
                                                 "    eHuge = 0x100000000\n"
                                                 "} E;\n"}},
         "a.idl", 3, "does not fit in 32 signed bits"},
        {"negative unsigned constant", {{"a.idl", "\nconst unsigned long limit = -1;\n"}},
         "a.idl", 2, "does not fit its type"},
        {"type defined twice", {{"a.idl", "typedef struct S { long a; } S;\n"
                                          "typedef enum S { sOne = 1 } S;\n"}},
         "a.idl", 2, "'S' is already defined at a.idl:1"},
        {"struct used before its definition", {{"a.idl", "typedef struct A { B b; } A;\n"
                                                         "typedef struct B { long x; } B;\n"}},
         "a.idl", 1, "'B' is used before its definition at a.idl:2"},
        {"coclass of an unknown interface", {{"a.idl", "[uuid(11111111-2222-3333-4444-555555555555)]\n"
                                                       "library L {\n"
                                                       "    [uuid(11111111-2222-3333-4444-555555555556)]\n"
                                                       "    coclass C {\n"
                                                       "        interface INowhere;\n"
                                                       "    };\n"
                                                       "};\n"}},
         "a.idl", 5, "names unknown interface 'INowhere'"},
        {"comment left open", {{"a.idl", "const long a = 1;\n/* a comment\nthat never\nends\n"}},
         "a.idl", 2, "comment is not closed"},
        {"preprocessor line", {{"a.idl", "const long a = 1;\n#include \"x.h\"\n"}},
         "a.idl", 2, "preprocessor directives are not supported"},
        {"missing import", {{"a.idl", "\nimport \"Missing.idl\";\n"}}, "a.idl", 2,
         "cannot find imported file 'Missing.idl'"},
        {"import cycle", {{"a.idl", "import \"b.idl\";\n"}, {"b.idl", "\n\nimport \"a.idl\";\n"}}, "b.idl", 3,
         "import cycle: a.idl -> b.idl -> a.idl"},
        {"mistake inside an imported file", {{"a.idl", "import \"b.idl\";\n"},
                                             {"b.idl", "typedef struct R {\n    long a\n} R;\n"}},
         "b.idl", 3, "expected ';' after the field"},
        {"type of a file that is not imported",
         {{"a.idl", "import \"b.idl\";\nimport \"c.idl\";\n"},
          {"b.idl", "typedef struct R { long a; } R;\n"},
          {"c.idl", "[object, uuid(11111111-2222-3333-4444-555555555555)]\n"
                    "interface IC : IUnknown {\n"
                    "    HRESULT f([in] R* r);\n"
                    "};\n"}},
         "c.idl", 3, "which c.idl does not import"},
    };
    return cases;
}

// Adds the compiler call to the shared fixture, whose root_ is the directory where the tests write
// their IDL and look for the header.
class IdlErrors : public PlatformTest {
protected:
    // Runs the compiler on the first file; returns its exit code and output.
    int Compile(const std::string& file, std::string& output)
    {
        // Changing to the root first makes the input name and out/gen.h relative to it, and lets
        // the tests expect positions such as "a.idl:3" with no directory in front. With "&&" a
        // failed cd gives a failing status without starting Python. The quotes keep paths with
        // spaces whole; the file argument has none, so pass a plain name. Python's -B option stops
        // it from writing bytecode files next to the compiler's sources.
        const std::string command = std::string("cd '") + root_.path() + "' && '" + UBRA_PYTHON + "' -B '" +
                                    UBRA_IDLC + "' " + file + " --header out/gen.h";
        return RunCommand(command, &output, true);
    }
};

// All rows run in one test and share one root. Each row rewrites a.idl, while files that it does
// not name stay from earlier rows. A row that needs a file to be absent must therefore use a name
// that no row writes, as Missing.idl does. The checks are EXPECT rather than ASSERT, so one
// failing row does not hide the rows after it.
TEST_F(IdlErrors, EachMistakeIsReportedWithItsFileAndLine)
{
    for (const Mistake& mistake : Mistakes()) {
        // Adds the row's description to any failure until the end of this iteration; without it a
        // failure would not say which row it came from.
        SCOPED_TRACE(mistake.what);
        // Every file has to exist before the compiler starts, because imports are looked up during
        // that single run.
        for (const SourceFile& file : mistake.files) WriteFile(root_ / file.name, file.text);
        std::string output;
        // Any nonzero status counts as failure; the exact code is left open.
        EXPECT_NE(Compile(mistake.files.front().name, output), 0);
        const std::string where = std::string(mistake.reportedFile) + ":" + std::to_string(mistake.line) + ": ";
        EXPECT_NE(output.find(where), std::string::npos) << output;
        // Position and reason are searched separately, so a row need not spell out the words that
        // stand between them.
        EXPECT_NE(output.find(mistake.reason), std::string::npos) << output;
        // Because the root is shared, a header written for one row would also make this check fail
        // in the rows after it. The first row reported is the one to look at.
        EXPECT_FALSE(FileExists(root_ / "out/gen.h"));
    }
}

// The compiler must carry on after the first mistake, so that one run shows them all. The two
// unknown types have different names and lines, so neither report can stand in for the other.
TEST_F(IdlErrors, SeveralMistakesAreAllReported)
{
    WriteFile(root_ / "a.idl", std::string(kHeader) +
                                   "interface IA : IUnknown {\n"
                                   "    HRESULT f([in] Missing1 x);\n"
                                   "    HRESULT g([in] Missing2 y);\n"
                                   "};\n");
    std::string output;
    EXPECT_NE(Compile("a.idl", output), 0);
    // Position and reason are matched as one string here, which ties each type name to its own
    // line.
    EXPECT_NE(output.find("a.idl:3: unknown type 'Missing1'"), std::string::npos) << output;
    EXPECT_NE(output.find("a.idl:4: unknown type 'Missing2'"), std::string::npos) << output;
}

// The counterpart to the tests above: a compiler that turned down sound input as well would pass
// them, but not this one.
TEST_F(IdlErrors, SoundIdlGivesAHeader)
{
    // The value of green is an expression over an earlier enumerator, 1 << 1 = 2, so the compiler
    // must accept names and operators in enum values and not just plain numbers.
    WriteFile(root_ / "b.idl", "typedef enum Colour { red = 1, green = red << 1 } Colour;\n");
    // Colour is usable because a.idl imports b.idl itself; the last row of the table shows that a
    // type from a file which is not imported is an error. The byte pointer is sized by n, an [in]
    // parameter passed by value, which size_is accepts.
    WriteFile(root_ / "a.idl", std::string("import \"b.idl\";\n") + kHeader +
                                   "interface IA : IUnknown {\n"
                                   "    HRESULT paint([in] Colour colour, [in] long n,\n"
                                   "                  [in, size_is(n)] const byte* data);\n"
                                   "};\n");
    std::string output;
    // ASSERT ends the test here, since reading the header makes sense only after a successful run.
    // The compiler's output is printed to show why it failed.
    ASSERT_EQ(Compile("a.idl", output), 0) << output;
    const std::string header = testsupport::ReadFile(root_ / "out/gen.h");
    // An import turns into an include of the matching header under Interfaces/. Only the text is
    // compared, so the test does not need that header to exist.
    EXPECT_NE(header.find("#include \"Interfaces/b.h\""), std::string::npos) << header;
    // The match is exact, spacing included: long becomes LONG, byte becomes BYTE, const and the
    // enum name are kept, and the [in] and size_is attributes leave no trace in the C++ signature.
    EXPECT_NE(header.find("virtual HRESULT paint(Colour colour, LONG n, const BYTE* data) = 0;"),
              std::string::npos)
        << header;
}

}  // namespace
