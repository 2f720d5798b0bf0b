// The model as a whole: messages sent between window threads, windows of a
// thread that ends, the JSON model and its revision, and module resources.
#include <atomic>
#include <cstdio>

#include "Platform/Ui/Detail/Gdi.h"
#include "UiTestSupport.h"

namespace uitest {
namespace {

// Messages between window threads, the JSON snapshot of all windows and the resources built into
// the test module are checked here. PartnerProcedure turns a kAsk into a kAnswer sent to the
// window stored in its user data, so two windows on different threads can call into each other.
// SetUp registers the window class that MakeWindow uses, and the partners must be linked before
// the first kAsk. The resource tests open no window and compare what the loading functions return
// with known contents.
const UINT kAsk = WM_USER + 1;
// Values from WM_USER upwards are left to a window class for its own messages, so DefWindowProcW
// gives these no meaning.
const UINT kAnswer = WM_USER + 2;

// A window that, asked, asks its partner (on the other thread) and adds one.
LRESULT PartnerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kAsk) {
        const auto partner = reinterpret_cast<HWND>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // SendMessageW waits for the other thread's result: for wParam 4 the partner returns 40
        // and this returns 41.
        return SendMessageW(partner, kAnswer, wParam, 0) + 1;
    }
    if (message == kAnswer) return static_cast<LRESULT>(wParam) * 10;
    return DefWindowProcW(window, message, wParam, lParam);
}

// The window belongs to the calling thread, so this is called inside Run of the thread that is to
// own it.
HWND MakeWindow(const char16_t* text)
{
    return CreateWindowExW(0, u"UiTestPartner", text, WS_OVERLAPPED | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                           nullptr, nullptr);
}

class ModelTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &PartnerProcedure;
        windowClass.lpszClassName = u"UiTestPartner";
        RegisterClassExW(&windowClass);  // once per process; a second call is refused
    }
};

TEST_F(ModelTest, TwoThreadsSendingToEachOtherDoNotDeadlock)
{
    UiThread other;
    HWND first = nullptr;
    HWND second = nullptr;
    ui_.Run([&] { first = MakeWindow(u"first"); });
    other.Run([&] { second = MakeWindow(u"second"); });
    // The links are set from the test thread, which owns neither window, and before any kAsk is
    // sent.
    SetWindowLongPtrW(first, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(second));
    SetWindowLongPtrW(second, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(first));
    // The test thread asks `first`; while first's thread waits for `second`,
    // second's thread asks back into first's thread.
    std::atomic<LRESULT> answer{0};
    // The send starts on first's own thread, which then waits for second. The inner question can
    // be answered only if a waiting thread still handles messages sent to it; otherwise both would
    // wait for ever. 4 * 10 + 1 = 41.
    ui_.Run([&] { answer = SendMessageW(second, kAsk, 4, 0); });
    EXPECT_EQ(answer.load(), 41);
    // The same chain started from the test thread, the other way round: 7 * 10 + 1 = 71.
    EXPECT_EQ(SendMessageW(first, kAsk, 7, 0), 71);
    other.Stop();
    // The windows of a thread that ended are gone, and a message to one answers 0.
    EXPECT_FALSE(IsWindow(second));
    EXPECT_EQ(SendMessageW(second, kAnswer, 1, 0), 0);
    // Only the stopped thread loses its windows; the one on the running thread stays.
    EXPECT_TRUE(IsWindow(first));
}

TEST_F(ModelTest, TheModelIsValidJsonWithEveryTextButPasswords)
{
    MessageLog log;
    LoggingDialog setup;
    setup.log = &log;
    setup.name = "dlg";
    HWND dialog = nullptr;
    ui_.Run([&] {
        dialog = CreateDialogParamW(TestModule(), MAKEINTRESOURCEW(IDD_CONTROLS), nullptr, &LoggingDialogProcedure,
                                    reinterpret_cast<LPARAM>(&setup));
        ShowWindow(dialog, SW_SHOW);
        SetDlgItemTextW(dialog, IDC_NAME, u"Антивирус \"Vornel\"\tпроверка");
        const HWND secret = CreateWindowExW(0, WC_EDITW, u"s3cret-proxy-password", WS_CHILD | WS_VISIBLE | ES_PASSWORD,
                                            0, 0, 50, 14, dialog, reinterpret_cast<HMENU>(258), nullptr, nullptr);
        // If the edit had not been created, the search for its text below would pass without
        // proving anything.
        EXPECT_NE(secret, nullptr);
    });
    // Taken before the later text change, so that change must give a higher number.
    const uint64_t before = platform::ui::Revision();
    const std::string model = driver_.Snapshot();
    EXPECT_EQ(model.find("s3cret"), std::string::npos);
    EXPECT_NE(model.find("\"passwordSet\":true"), std::string::npos);
    EXPECT_NE(model.find("\"template\":{\"module\":"), std::string::npos);
    EXPECT_NE(model.find("\"name\":\"#100\""), std::string::npos);
    const std::string file = root_ / "model.json";
    testsupport::WriteFile(file, model);
    std::string checked;
    // An independent parser reads the file, which proves that the JSON is well formed. The script
    // finds the window by its text, counts its children and prints the text of control 1002.
    ASSERT_EQ(testsupport::RunCommand("python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); "
                                      "w=[w for w in m[\"windows\"] if w[\"text\"]==\"Controls\"][0]; print(w[\"text\"], len(w[\"children\"]), "
                                      "[c[\"text\"] for c in w[\"children\"] if c[\"id\"]==1002][0])' " +
                                          file,
                                      &checked, true),
              0)
        << checked;
    // 21 children are the template's 20 and the password edit. The quotes, the tab and the
    // Cyrillic letters must survive escaping and parsing.
    EXPECT_EQ(checked, "Controls 21 Антивирус \"Vornel\"\tпроверка\n");
    // Every change raises the revision, and a reader waiting for one wakes.
    ui_.Run([&] { SetDlgItemTextW(dialog, IDC_NUMBER, u"5"); });
    // The change has already happened, so the five seconds are only an upper bound.
    EXPECT_GT(platform::ui::WaitForChange(before, std::chrono::seconds(5)), before);
}

TEST_F(ModelTest, StringsComeFromTheModulesStringTable)
{
    // size is the buffer's size in characters with the terminator, and result is the number copied
    // without it. A size of 6 therefore gives 5 letters.
    struct Case {
        UINT id;
        int size;
        std::u16string text;
        int result;
    };
    const Case cases[] = {
        {IDS_GREETING, 64, u"Hello", 5},
        {IDS_RUSSIAN, 64, u"Антивирус Vornel", 16},
        {IDS_RUSSIAN, 6, u"Антив", 5},
        {IDS_EMPTY_NEIGHBOUR, 64, u"", 0},  // in the same block, not defined
        {9999, 64, u"", 0},                 // no such block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        WCHAR buffer[64];
        // With this mark in place, an empty result shows that the call wrote a terminator even
        // though it found no string.
        buffer[0] = u'?';
        EXPECT_EQ(LoadStringW(TestModule(), c.id, buffer, c.size), c.result);
        EXPECT_EQ(std::u16string(buffer), c.text);
    }
    const WCHAR* text = nullptr;
    // With a size of 0 the call copies nothing: it stores a pointer to the string inside the
    // resource and returns its length.
    EXPECT_EQ(LoadStringW(TestModule(), IDS_RUSSIAN, reinterpret_cast<LPWSTR>(&text), 0), 16);
    // The text in the table has no terminator, so the length must be given.
    EXPECT_EQ(std::u16string(text, 16), u"Антивирус Vornel");
}

TEST_F(ModelTest, ResourcesAreFoundByNumberOrByNameAndPicturesKeepTheirSize)
{
    const HRSRC byNumber = FindResourceW(TestModule(), MAKEINTRESOURCEW(IDD_CONTROLS), RT_DIALOG);
    ASSERT_NE(byNumber, nullptr);
    EXPECT_EQ(FindResourceW(TestModule(), u"#100", RT_DIALOG), byNumber);
    EXPECT_GT(SizeofResource(TestModule(), byNumber), 100u);
    EXPECT_EQ(FindResourceW(TestModule(), MAKEINTRESOURCEW(4242), RT_DIALOG), nullptr);
    // The error code is read straight after the failed call, before another call can replace it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));

    // Counted before the first object is made and compared at the end, so a handle left
    // undestroyed fails the test.
    const size_t objects = platform::LiveGdiObjectCount();
    const HBITMAP strip = LoadBitmapW(TestModule(), MAKEINTRESOURCEW(IDB_STRIP));
    ASSERT_NE(strip, nullptr);
    BITMAP info{};
    ASSERT_EQ(GetObjectW(strip, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, 48);
    EXPECT_EQ(info.bmHeight, 16);
    const auto pixels = platform::ui::LookupGdiAs<platform::ui::BitmapObject>(strip);
    EXPECT_EQ(pixels->pixels[0], 0x008080u);                 // the mask colour in the corner
    // Pixels are stored row by row, so this is row 1, column 2 of a picture 48 wide. The values
    // read 0xRRGGBB, while RGB() puts red in the lowest byte.
    EXPECT_EQ(pixels->pixels[1 * 48 + 2], 0xC00000u);        // the first image's red frame
    const HIMAGELIST images = ImageList_Create(16, 16, ILC_MASK, 3, 0);
    // The strip is cut by the list's image width, 48 / 16 = 3 images, and the index of the first
    // one is returned.
    EXPECT_EQ(ImageList_AddMasked(images, strip, RGB(0, 128, 128)), 0);
    EXPECT_EQ(ImageList_GetImageCount(images), 3);
    const HICON icon = LoadIconW(TestModule(), MAKEINTRESOURCEW(IDI_PRODUCT));
    EXPECT_NE(icon, nullptr);
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_TRUE(ImageList_Destroy(images));
    EXPECT_TRUE(DeleteObject(strip));
    EXPECT_EQ(platform::LiveGdiObjectCount(), objects);
}

TEST_F(ModelTest, TheVersionResourceGivesTheFixedVersionAndItsTexts)
{
    WCHAR path[4096];
    ASSERT_GT(GetModuleFileNameW(nullptr, path, 4096), 0u);
    // Preset to 1 so that the check for 0 proves that the call wrote it.
    DWORD handle = 1;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The pointers returned by VerQueryValueW lead into block, so block must outlive them.
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each half holds two 16-bit numbers, the higher first: 1 and 2 here, 3 and 4 below, together
    // 1.2.3.4.
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00030004u);
    LPVOID text = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\041904b0\\ProductName", &text, &length));
    EXPECT_EQ(std::u16string(static_cast<const WCHAR*>(text)), u"ui tests");
    EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\041904b0\\Missing", &text, &length));
    // A file that is no loaded module has no version resource here.
    EXPECT_EQ(GetFileVersionInfoSizeW(u"/bin/sh", &handle), 0u);
}

}  // namespace
}  // namespace uitest
