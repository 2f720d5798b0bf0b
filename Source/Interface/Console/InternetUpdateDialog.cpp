/*
 * Runs a modal dialog that edits the caller's InternetUpdateSettings: where updates come from and
 * which proxy and credentials to use. Create copies the settings into the controls, Command keeps
 * the enabled state in step with the choices, and Keep copies the controls back on OK. Cancel ends
 * the dialog without touching the settings. The window finds its object through a pointer passed
 * at creation and kept in DWLP_USER.
 */
#include "InternetUpdateDialog.h"

#include "ConsoleResources.h"
#include "ModuleResources.h"
#include "PageControls.h"

namespace ubraconsole {
namespace {

// The firewall's own proxy, as the dialog shows it.
const char16_t kIsaProxyAddress[] = u"127.0.0.1";
// For display only: Keep does not read the address or port of this proxy kind back.
constexpr ULONG kIsaProxyPort = 8080;

class InternetUpdateDialog {
public:
    explicit InternetUpdateDialog(InternetUpdateSettings& settings) : settings_(settings) {}

    void Create(HWND window)
    {
        window_ = window;
        CheckRadioButton(window_, IDC_AUTO_SERVER, IDC_GIVEN_SERVER,
                         settings_.autoServer ? IDC_AUTO_SERVER : IDC_GIVEN_SERVER);
        SetDlgItemTextW(window_, IDC_SERVER_URL, settings_.serverUrl.c_str());
        FollowServerChoice();
        const ProxySettings& proxy = settings_.proxy;
        CheckDlgButton(window_, IDC_AUTHENTICATION, proxy.useAuthentication ? BST_CHECKED : BST_UNCHECKED);
        CheckRadioButton(window_, IDC_ISA_PROXY, IDC_OTHER_PROXY, proxy.useIsaProxy ? IDC_ISA_PROXY : IDC_OTHER_PROXY);
        // The proxy kind and the authentication box must be set before this call, which reads both
        // from the controls to choose the user name and password and to enable their fields.
        ShowPairOfKind();
        SetDlgItemTextW(window_, IDC_ISA_PROXY_ADDRESS, kIsaProxyAddress);
        SetItemNumber(window_, IDC_ISA_PROXY_PORT, kIsaProxyPort);
        SetDlgItemTextW(window_, IDC_PROXY_NAME, proxy.proxyName.c_str());
        SetItemNumber(window_, IDC_PROXY_PORT, proxy.proxyPort);
        CheckDlgButton(window_, IDC_USE_PROXY, proxy.useProxy ? BST_CHECKED : BST_UNCHECKED);
        // Comes after ShowPairOfKind, which may have enabled the credentials; with the proxy box
        // clear this call disables them again. Setting check marks from code sends no BN_CLICKED,
        // so Create has to call the Follow methods itself.
        FollowProxyBox();
        CheckDlgButton(window_, IDC_PASSIVE_FTP, proxy.passiveFtp ? BST_CHECKED : BST_UNCHECKED);
    }

    void Command(int id, UINT code)
    {
        // Enter and Esc arrive as IDOK and IDCANCEL with a code of 0, which equals BN_CLICKED, so
        // they pass this test like a mouse click.
        if (code != BN_CLICKED) return;
        switch (id) {
        case IDC_AUTO_SERVER:
        case IDC_GIVEN_SERVER: FollowServerChoice(); break;
        case IDC_USE_PROXY: FollowProxyBox(); break;
        case IDC_ISA_PROXY:
        case IDC_OTHER_PROXY:
            // The other kind's stored pair comes up: OK stores only the pair shown.
            ShowPairOfKind();
            FollowProxyKind();
            break;
        case IDC_AUTHENTICATION: FollowAuthentication(); break;
        case IDOK:
            Keep();
            EndDialog(window_, IDOK);
            break;
        case IDCANCEL: EndDialog(window_, IDCANCEL); break;
        default: break;
        }
    }

private:
    bool IsaKind() const { return IsChecked(window_, IDC_ISA_PROXY); }

    // A disabled address keeps its text, and Keep stores it even when the automatic server is
    // chosen.
    void FollowServerChoice() { EnableItems(window_, {IDC_SERVER_URL}, IsChecked(window_, IDC_GIVEN_SERVER)); }

    void FollowProxyKind()
    {
        const bool isa = IsaKind();
        EnableItems(window_, {IDC_ISA_PROXY_ADDRESS, IDC_ISA_PROXY_PORT}, isa);
        EnableItems(window_, {IDC_PROXY_NAME, IDC_PROXY_PORT}, !isa);
    }

    void FollowAuthentication()
    {
        EnableItems(window_, {IDC_USER_NAME, IDC_PASSWORD}, IsChecked(window_, IDC_AUTHENTICATION));
    }

    // With the box clear everything about the proxy is disabled, whatever the other choices say.
    // With it set, the three choices are enabled first, and the fields below them then follow
    // their own choice.
    void FollowProxyBox()
    {
        if (!IsChecked(window_, IDC_USE_PROXY)) {
            EnableItems(window_,
                        {IDC_ISA_PROXY_ADDRESS, IDC_ISA_PROXY_PORT, IDC_PROXY_NAME, IDC_PROXY_PORT, IDC_USER_NAME,
                         IDC_PASSWORD, IDC_ISA_PROXY, IDC_OTHER_PROXY, IDC_AUTHENTICATION},
                        false);
            return;
        }
        EnableItems(window_, {IDC_ISA_PROXY, IDC_OTHER_PROXY, IDC_AUTHENTICATION}, true);
        FollowAuthentication();
        FollowProxyKind();
    }

    // Each proxy kind has its own user name and password in the settings, shown in the same two
    // fields. The pair comes from the settings, so text typed for one kind is replaced when the
    // other is chosen.
    void ShowPairOfKind()
    {
        const ProxySettings& proxy = settings_.proxy;
        const bool isa = IsaKind();
        SetDlgItemTextW(window_, IDC_USER_NAME, (isa ? proxy.isaUserName : proxy.userName).c_str());
        SetDlgItemTextW(window_, IDC_PASSWORD, (isa ? proxy.isaPassword : proxy.password).c_str());
        FollowAuthentication();
    }

    // Reads the whole text whatever its length and does not trim it, because blanks can be part of
    // a password: a space, "pw" and another space stay four characters. An empty field or a failed
    // length query asks for 0 characters.
    std::u16string Typed(int id) const
    {
        const int length = GetWindowTextLengthW(GetDlgItem(window_, id));
        return ItemText(window_, id, static_cast<size_t>(length > 0 ? length : 0));
    }

    // No value is checked: what the controls hold goes into the settings.
    void Keep()
    {
        settings_.autoServer = IsChecked(window_, IDC_AUTO_SERVER);
        settings_.serverUrl = Trimmed(ItemText(window_, IDC_SERVER_URL, kLongTextChars));
        ProxySettings& proxy = settings_.proxy;
        proxy.useProxy = IsChecked(window_, IDC_USE_PROXY);
        // Set before the user name and password are stored below, since it selects which pair
        // receives them; the other pair stays as it was.
        proxy.useIsaProxy = IsaKind();
        proxy.useAuthentication = IsChecked(window_, IDC_AUTHENTICATION);
        proxy.proxyName = Trimmed(ItemText(window_, IDC_PROXY_NAME, kLongTextChars));
        proxy.proxyPort = NumberOfText(Trimmed(ItemText(window_, IDC_PROXY_PORT, kLongTextChars)));
        (proxy.useIsaProxy ? proxy.isaUserName : proxy.userName) = Typed(IDC_USER_NAME);
        (proxy.useIsaProxy ? proxy.isaPassword : proxy.password) = Typed(IDC_PASSWORD);
        proxy.passiveFtp = IsChecked(window_, IDC_PASSIVE_FTP);
    }

    HWND window_ = nullptr;
    // Refers to the caller's object, which must outlive the dialog and is changed in place on OK.
    InternetUpdateSettings& settings_;
};

INT_PTR DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until WM_INITDIALOG has stored the pointer; messages can arrive before that, hence the
    // test under WM_COMMAND.
    auto* dialog = reinterpret_cast<InternetUpdateDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        dialog = reinterpret_cast<InternetUpdateDialog*>(lParam);
        // Stored before Create runs, because filling the controls already sends WM_COMMAND
        // notifications to this procedure.
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        dialog->Create(window);
        return TRUE;
    case WM_COMMAND:
        if (dialog) dialog->Command(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace

INT_PTR ShowInternetUpdateDialog(HWND owner, InternetUpdateSettings& settings)
{
    // The dialog's state lives here for as long as its modal loop runs.
    InternetUpdateDialog dialog(settings);
    // Gives IDOK or IDCANCEL from EndDialog, or 0 or -1 when the dialog could not be opened, so
    // only IDOK means that the settings were updated.
    return DialogBoxParamW(ModuleInstance(), MAKEINTRESOURCEW(IDD_INTERNET_UPDATE), owner, &DialogProcedure,
                           reinterpret_cast<LPARAM>(&dialog));
}

}  // namespace ubraconsole
