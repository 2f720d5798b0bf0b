// Property sheets and wizards of the snap-ins, each on a thread of its own,
// as the console runs them.
#include <memory>

#include "Platform/Base/LastError.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Mmc/Detail/ConsoleCore.h"
#include "Platform/Ui/Desktop.h"
#include "Platform/Ui/Detail/Inspect.h"
#include "Platform/Ui/Detail/WindowTable.h"

namespace platform::mmc {
namespace {

struct SheetThread {
    std::unique_ptr<SheetRequest> request;
    HWND parent = nullptr;
    int page = 0;
    // Unsettled work until the sheet's window exists (or the thread ends).
    ui::ActivityScope starting;
};

// The sheet that the calling thread is making (the sheet's callback has no
// value of its own to carry it).
thread_local SheetThread* t_sheet = nullptr;

int SheetCallback(HWND, UINT message, LPARAM)
{
    if (message == PSCB_INITIALIZED && t_sheet) t_sheet->starting.End();
    return 0;
}

DWORD RunSheet(LPVOID parameter)
{
    std::unique_ptr<SheetThread> sheet(static_cast<SheetThread*>(parameter));
    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    t_sheet = sheet.get();
    SheetRequest& request = *sheet->request;
    PROPSHEETHEADERW header{};
    header.dwSize = sizeof header;
    header.dwFlags = PSH_USECALLBACK;
    if (request.options & MMC_PSO_HASHELP) header.dwFlags |= PSH_HASHELP;
    if (request.wizard) {
        header.dwFlags |= PSH_WIZARD97;
        if (request.header) header.dwFlags |= PSH_HEADER | PSH_USEHBMHEADER;
        if (request.watermark) header.dwFlags |= PSH_WATERMARK | PSH_USEHBMWATERMARK;
        header.hbmHeader = request.header;
        header.hbmWatermark = request.watermark;
    } else {
        if (request.options & MMC_PSO_NOAPPLYNOW) header.dwFlags |= PSH_NOAPPLYNOW;
        if (!(request.options & MMC_PSO_NO_PROPTITLE)) header.dwFlags |= PSH_PROPTITLE;
    }
    header.hwndParent = sheet->parent;
    header.pszCaption = request.title.c_str();
    header.nPages = static_cast<UINT>(request.pages.size());
    header.phpage = request.pages.data();
    header.nStartPage = static_cast<UINT>(sheet->page);
    header.pfnCallback = &SheetCallback;
    PropertySheetW(&header);
    t_sheet = nullptr;
    // The console's own part of the sheet ends with it.
    if (request.notifyHandle) FreeNotifyHandle(request.notifyHandle);
    if (request.watermark) DeleteObject(request.watermark);
    if (request.header) DeleteObject(request.header);
    request.data.Release();
    sheet.reset();
    if (SUCCEEDED(apartment)) CoUninitialize();
    return 0;
}

}  // namespace

HRESULT ConsoleCore::ShowSheet(std::unique_ptr<SheetRequest> request, HWND parent, int page)
{
    if (!request) return E_UNEXPECTED;
    if (request->pages.empty()) {
        // Nothing to show: the sheet is given up.
        if (request->notifyHandle) FreeNotifyHandle(request->notifyHandle);
        if (request->watermark) DeleteObject(request->watermark);
        if (request->header) DeleteObject(request->header);
        return S_FALSE;
    }
    auto sheet = std::make_unique<SheetThread>();
    sheet->request = std::move(request);
    sheet->parent = parent;
    sheet->page = page;
    DWORD id = 0;
    ScopedKernelHandle thread(CreateThread(nullptr, 0, &RunSheet, sheet.get(), 0, &id));
    if (!thread) {
        for (const HPROPSHEETPAGE handle : sheet->request->pages) DestroyPropertySheetPage(handle);
        return HRESULT_FROM_WIN32(GetLastError());
    }
    sheet.release();
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    sheetThreads_.emplace_back(std::move(thread), id);
    return S_OK;
}

void ConsoleCore::CancelSheets()
{
    std::vector<std::pair<ScopedKernelHandle, DWORD>> threads;
    {
        std::lock_guard<std::recursive_mutex> guard(modelLock_);
        threads.swap(sheetThreads_);
    }
    for (const auto& [thread, id] : threads) {
        // Each round declines what the sheet's thread shows (a message box
        // over the sheet first, then the sheet), until the thread has ended.
        for (int round = 0; round < 100 && WaitForSingleObject(thread.get(), 0) == WAIT_TIMEOUT; ++round) {
            std::vector<HWND> windows;
            {
                std::lock_guard<std::recursive_mutex> guard(ui::WindowTable::Instance().Lock());
                for (const HWND top : ui::WindowTable::Instance().TopLevel())
                    if (const auto record = ui::WindowTable::Instance().Find(top); record && record->thread == id)
                        windows.push_back(top);
            }
            for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
                if (const int decline = ui::MessageBoxDeclineButton(*it))
                    PostMessageW(*it, WM_COMMAND, MAKEWPARAM(decline, BN_CLICKED), 0);
                else
                    PostMessageW(*it, WM_CLOSE, 0, 0);
            }
            WaitForSingleObject(thread.get(), 100);
        }
    }
}

}  // namespace platform::mmc
