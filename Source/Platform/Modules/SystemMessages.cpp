/*
 * Finds the text for a Win32 error number or an HRESULT in one table fixed at compile time.
 * SystemMessages::Find drives the lookup: it searches for the number as given, then, for a failure
 * HRESULT that wraps a Win32 error, for the number inside it. The search is binary, so the table
 * must stay in ascending order of id, and a static assertion over Sorted() stops the build when it
 * is not. The language is checked only after a text was found, and the CR LF is added only to the
 * caller's copy. Nothing here changes at run time, so lookups share no mutable state.
 */
#include "Platform/Modules/SystemMessages.h"

#include <algorithm>
#include <iterator>

#include "Platform/Base/Errors.h"
#include "Platform/Modules/Modules.h"

namespace platform {
namespace {

// One row of the table. The id is an unsigned DWORD, so an HRESULT with its top bit set is a large
// number and sorts after the Win32 errors; that is why the HRESULT rows cast their constants. The
// text points at a string literal, which lives as long as the program and is not freed by anyone.
struct SystemText {
    DWORD id;
    const char16_t* text;  // without the CR LF that every text ends in
};

// Sorted by id (checked once, below). Win32 errors first, then HRESULTs.
constexpr SystemText kTexts[] = {
    {ERROR_SUCCESS, u"The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, u"The function is not valid here."},
    {ERROR_FILE_NOT_FOUND, u"The file cannot be found."},
    {ERROR_PATH_NOT_FOUND, u"The path cannot be found."},
    {ERROR_TOO_MANY_OPEN_FILES, u"Too many files are open."},
    {ERROR_ACCESS_DENIED, u"Access is denied."},
    {ERROR_INVALID_HANDLE, u"The handle is not valid."},
    {ERROR_NOT_ENOUGH_MEMORY, u"There is not enough memory to complete the operation."},
    {ERROR_BAD_FORMAT, u"The file has a format that cannot be used."},
    {ERROR_INVALID_ACCESS, u"The access code is not valid."},
    {ERROR_INVALID_DATA, u"The data are not valid."},
    {ERROR_OUTOFMEMORY, u"There is not enough memory to complete the operation."},
    {ERROR_NO_MORE_FILES, u"There are no more files."},
    {ERROR_WRITE_FAULT, u"The device cannot be written to."},
    {ERROR_READ_FAULT, u"The device cannot be read from."},
    {ERROR_SHARING_VIOLATION, u"The file is in use by another process."},
    {ERROR_LOCK_VIOLATION, u"Part of the file is locked by another process."},
    {ERROR_HANDLE_EOF, u"The end of the file was reached."},
    {ERROR_NOT_SUPPORTED, u"The request is not supported."},
    {ERROR_FILE_EXISTS, u"The file exists."},
    {ERROR_INVALID_PARAMETER, u"A parameter is not valid."},
    {ERROR_BROKEN_PIPE, u"The pipe has been ended."},
    {ERROR_BUFFER_OVERFLOW, u"The name is too long for the buffer given."},
    {ERROR_DISK_FULL, u"There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, u"This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, u"The file name, folder name or volume label syntax is not valid."},
    {ERROR_MOD_NOT_FOUND, u"The specified module cannot be found."},
    {ERROR_PROC_NOT_FOUND, u"The specified procedure cannot be found."},
    {ERROR_DIR_NOT_EMPTY, u"The folder is not empty."},
    {ERROR_BAD_PATHNAME, u"The path name is not valid."},
    {ERROR_BUSY, u"The resource is in use."},
    {ERROR_ALREADY_EXISTS, u"The file cannot be created because it already exists."},
    {ERROR_BAD_EXE_FORMAT, u"The file is not a loadable program or library."},
    {ERROR_ENVVAR_NOT_FOUND, u"The environment variable cannot be found."},
    {ERROR_FILENAME_EXCED_RANGE, u"The file name is too long."},
    {ERROR_MORE_DATA, u"More data are available."},
    {WAIT_TIMEOUT, u"The wait operation timed out."},
    {ERROR_NO_MORE_ITEMS, u"There are no more items."},
    {ERROR_DIRECTORY, u"The folder name is not valid."},
    {ERROR_MR_MID_NOT_FOUND, u"The message for this message number cannot be found."},
    {ERROR_OPERATION_ABORTED, u"The operation was aborted because a thread ended or the application asked for it."},
    {ERROR_IO_INCOMPLETE, u"The overlapped operation has not completed."},
    {ERROR_IO_PENDING, u"The overlapped operation is in progress."},
    {ERROR_NOACCESS, u"The memory given to the operation cannot be accessed."},
    {ERROR_INVALID_FLAGS, u"Invalid flags."},
    {ERROR_BADDB, u"The configuration registry database is damaged."},
    {ERROR_BADKEY, u"The configuration registry key is not valid."},
    {ERROR_CANTOPEN, u"The configuration registry key cannot be opened."},
    {ERROR_CANTREAD, u"The configuration registry key cannot be read."},
    {ERROR_CANTWRITE, u"The configuration registry key cannot be written."},
    {ERROR_REGISTRY_CORRUPT, u"The registry is damaged."},
    {ERROR_KEY_DELETED, u"The registry key has been marked for deletion."},
    {ERROR_INVALID_SERVICE_CONTROL, u"The service cannot accept this control."},
    {ERROR_SERVICE_REQUEST_TIMEOUT, u"The service did not answer the start or control request in time."},
    {ERROR_SERVICE_NO_THREAD, u"No thread could be created for the service."},
    {ERROR_SERVICE_DATABASE_LOCKED, u"The service database is locked."},
    {ERROR_SERVICE_ALREADY_RUNNING, u"The service is already running."},
    {ERROR_SERVICE_DISABLED, u"The service is disabled."},
    {ERROR_SERVICE_DOES_NOT_EXIST, u"The service does not exist."},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, u"The service cannot accept control messages now."},
    {ERROR_SERVICE_NOT_ACTIVE, u"The service has not been started."},
    {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, u"The service process could not connect to the service controller."},
    {ERROR_EXCEPTION_IN_SERVICE, u"An exception occurred in the service while it handled a control request."},
    {ERROR_SERVICE_SPECIFIC_ERROR, u"The service returned an error code of its own."},
    {ERROR_PROCESS_ABORTED, u"The process ended unexpectedly."},
    {ERROR_SERVICE_MARKED_FOR_DELETE, u"The service has been marked for deletion."},
    {ERROR_SERVICE_EXISTS, u"The service already exists."},
    {ERROR_DLL_INIT_FAILED, u"The library's initialisation routine failed."},
    {ERROR_NOT_FOUND, u"The element cannot be found."},
    {ERROR_CANCELLED, u"The operation was cancelled by the user."},
    {ERROR_CONNECTION_REFUSED, u"The remote computer refused the network connection."},
    {ERROR_GRACEFUL_DISCONNECT, u"The network connection was closed gracefully."},
    {ERROR_CONNECTION_ABORTED, u"The network connection was aborted by the local system."},
    {ERROR_INVALID_INDEX, u"The index is not valid."},
    {ERROR_TIMEOUT, u"The operation returned because the time-out period expired."},
    {RPC_S_SERVER_UNAVAILABLE, u"The RPC server is unavailable."},
    {RPC_S_SERVER_TOO_BUSY, u"The RPC server is too busy to complete this operation."},
    {RPC_S_CALL_FAILED, u"The remote procedure call failed."},
    {ERROR_RESOURCE_DATA_NOT_FOUND, u"The image file contains no resource section."},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, u"The resource type cannot be found in the image file."},
    {ERROR_RESOURCE_NAME_NOT_FOUND, u"The resource name cannot be found in the image file."},
    {ERROR_RESOURCE_LANG_NOT_FOUND, u"The resource language cannot be found in the image file."},
    {WSAEINTR, u"A blocking operation was interrupted."},
    {WSAEWOULDBLOCK, u"A non-blocking socket operation could not be completed at once."},
    {WSAEADDRINUSE, u"The network address is already in use."},
    {WSAENETDOWN, u"The network is down."},
    {WSAECONNABORTED, u"The connection was aborted by the software on this computer."},
    {WSAECONNRESET, u"The connection was reset by the remote host."},
    {WSAENOTCONN, u"The socket is not connected."},
    {WSAESHUTDOWN, u"The socket has already been shut down."},
    {WSAETIMEDOUT, u"The connection attempt timed out."},
    {WSAECONNREFUSED, u"The connection was refused by the target computer."},
    {WSAEHOSTUNREACH, u"The host cannot be reached."},
    {static_cast<DWORD>(E_PENDING), u"The data needed to complete the operation are not yet available."},
    {static_cast<DWORD>(E_NOTIMPL), u"Not implemented."},
    {static_cast<DWORD>(E_NOINTERFACE), u"No such interface is supported."},
    {static_cast<DWORD>(E_POINTER), u"The pointer is not valid."},
    {static_cast<DWORD>(E_ABORT), u"The operation was aborted."},
    {static_cast<DWORD>(E_FAIL), u"Unspecified error."},
    {static_cast<DWORD>(CO_E_WRONG_SERVER_IDENTITY), u"The server process is not the one that its endpoint names, or not of an account that serves the class."},
    {static_cast<DWORD>(E_UNEXPECTED), u"Catastrophic failure."},
    {static_cast<DWORD>(RPC_E_CALL_REJECTED), u"The callee rejected the call."},
    {static_cast<DWORD>(RPC_E_SERVERFAULT), u"The server raised an exception while it handled the call."},
    {static_cast<DWORD>(RPC_E_CHANGED_MODE), u"The thread's apartment mode cannot be changed after it was set."},
    {static_cast<DWORD>(RPC_E_DISCONNECTED), u"The object has disconnected from its clients."},
    {static_cast<DWORD>(RPC_E_WRONG_THREAD), u"The interface was marshalled for a different thread."},
    {static_cast<DWORD>(RPC_E_INVALID_DATA), u"The call data are not valid."},
    {static_cast<DWORD>(RPC_E_TOO_LATE), u"This call must be made before the apartment is set up."},
    {static_cast<DWORD>(RPC_E_UNEXPECTED), u"An internal error occurred in the call mechanism."},
    {static_cast<DWORD>(DISP_E_MEMBERNOTFOUND), u"The member cannot be found."},
    {static_cast<DWORD>(DISP_E_TYPEMISMATCH), u"The types do not match."},
    {static_cast<DWORD>(DISP_E_BADINDEX), u"The index is out of range."},
    {static_cast<DWORD>(TYPE_E_LIBNOTREGISTERED), u"The type library is not registered."},
    {static_cast<DWORD>(TYPE_E_ELEMENTNOTFOUND), u"The element cannot be found in the type library."},
    {static_cast<DWORD>(TYPE_E_CANTLOADLIBRARY), u"The type library or its library cannot be loaded."},
    {static_cast<DWORD>(STG_E_INVALIDFUNCTION), u"The storage function is not valid."},
    {static_cast<DWORD>(STG_E_FILENOTFOUND), u"The storage file cannot be found."},
    {static_cast<DWORD>(STG_E_ACCESSDENIED), u"Access to the storage is denied."},
    {static_cast<DWORD>(STG_E_INVALIDHANDLE), u"The storage handle is not valid."},
    {static_cast<DWORD>(STG_E_INVALIDPOINTER), u"The storage pointer is not valid."},
    {static_cast<DWORD>(STG_E_WRITEFAULT), u"The storage cannot be written."},
    {static_cast<DWORD>(STG_E_READFAULT), u"The storage cannot be read."},
    {static_cast<DWORD>(STG_E_SHAREVIOLATION), u"The storage is in use by another process."},
    {static_cast<DWORD>(STG_E_LOCKVIOLATION), u"Part of the storage is locked by another process."},
    {static_cast<DWORD>(STG_E_INVALIDPARAMETER), u"A storage parameter is not valid."},
    {static_cast<DWORD>(STG_E_MEDIUMFULL), u"There is not enough space for the storage."},
    {static_cast<DWORD>(OLE_E_BLANK), u"The object has no data yet."},
    {static_cast<DWORD>(CLASS_E_NOAGGREGATION), u"The class does not support aggregation."},
    {static_cast<DWORD>(CLASS_E_CLASSNOTAVAILABLE), u"The class factory cannot supply the requested class."},
    {static_cast<DWORD>(REGDB_E_READREGDB), u"The registration data cannot be read."},
    {static_cast<DWORD>(REGDB_E_WRITEREGDB), u"The registration data cannot be written."},
    {static_cast<DWORD>(REGDB_E_KEYMISSING), u"A registration key cannot be found."},
    {static_cast<DWORD>(REGDB_E_INVALIDVALUE), u"A registration value is not valid."},
    {static_cast<DWORD>(REGDB_E_CLASSNOTREG), u"The class is not registered."},
    {static_cast<DWORD>(REGDB_E_IIDNOTREG), u"The interface is not registered."},
    {static_cast<DWORD>(CO_E_NOTINITIALIZED), u"COM has not been initialised on this thread."},
    {static_cast<DWORD>(CO_E_ALREADYINITIALIZED), u"COM is already initialised on this thread."},
    {static_cast<DWORD>(CO_E_CLASSSTRING), u"The class string is not valid."},
    {static_cast<DWORD>(CO_E_IIDSTRING), u"The interface string is not valid."},
    {static_cast<DWORD>(CO_E_APPNOTFOUND), u"The application cannot be found."},
    {static_cast<DWORD>(CO_E_DLLNOTFOUND), u"The server library cannot be found."},
    {static_cast<DWORD>(CO_E_ERRORINDLL), u"The server library is damaged or cannot be used."},
    {static_cast<DWORD>(CO_E_OBJNOTREG), u"The object is not registered."},
    {static_cast<DWORD>(CO_E_OBJNOTCONNECTED), u"The object is not connected to its server."},
    {static_cast<DWORD>(CO_E_APPDIDNTREG), u"The server was started but did not register its class objects in time."},
    {static_cast<DWORD>(SELFREG_E_TYPELIB), u"The type library could not be registered."},
    {static_cast<DWORD>(SELFREG_E_CLASS), u"The class could not be registered."},
    {static_cast<DWORD>(CO_E_SERVER_EXEC_FAILURE), u"The server could not be started."},
    {static_cast<DWORD>(CO_E_SERVER_STOPPING), u"The server is stopping."},
};

// Walks the table once and compares each id with the one before it. Being constexpr, it can run
// inside the static assertion below, so a misplaced row is found by the build and not by a failed
// lookup. Only ids are compared: two rows may carry the same text, as ERROR_NOT_ENOUGH_MEMORY and
// ERROR_OUTOFMEMORY do.
constexpr bool Sorted()
{
    // Starts at 1 because each step looks back at row i - 1. The test is >= and not >, so an equal
    // pair fails too: two constant names that stand for one number cannot both have a row.
    for (size_t i = 1; i < std::size(kTexts); ++i)
        if (kTexts[i - 1].id >= kTexts[i].id) return false;
    return true;
}
// A new row has to go where its number belongs, not at the end of its topic.
// ERROR_DLL_INIT_FAILED, 1114, for example, stands between ERROR_SERVICE_EXISTS, 1073, and
// ERROR_NOT_FOUND, 1168. Without this check a row out of order could be missed by the binary
// search, or hide its neighbours, with no other sign.
static_assert(Sorted(), "the system texts must be sorted by id, each id once");

// Exact match only: the row whose id equals the argument, or null. It knows nothing of HRESULT
// facilities; Find calls it a second time for those. The result points into the table itself, so
// it stays valid and the caller does not own it.
const SystemText* Lookup(DWORD id)
{
    // Gives the first row whose id is not less than the one sought, which need not be a match. The
    // comparison takes a row on the left and a bare DWORD on the right, so no dummy row has to be
    // built for the search.
    const auto it = std::lower_bound(std::begin(kTexts), std::end(kTexts), id,
                                     [](const SystemText& entry, DWORD key) { return entry.id < key; });
    // The end test must come first, since an id above the last row gives an iterator that may not
    // be dereferenced. The equality test turns a near miss into null: 7 has no row, so the search
    // stops at 8, ERROR_NOT_ENOUGH_MEMORY, and 8 is not 7. Iterators of a built-in array are plain
    // pointers, so the iterator itself can be returned.
    return it != std::end(kTexts) && it->id == id ? it : nullptr;
}

}  // namespace

// Reports the outcome as its return value and does not set the thread's last error. On success the
// old content of the string is replaced, not extended; on either failure the string is left as it
// was. The pointer must not be null, because it is written through without a test. For 5 the
// caller gets "Access is denied." followed by CR LF.
DWORD SystemMessages::Find(DWORD messageId, const LanguageOrder& order, std::u16string* text)
{
    // The number as given comes first, so an HRESULT with a row of its own keeps its own wording,
    // and the second search is made only when this one finds nothing.
    const SystemText* entry = Lookup(messageId);
    // Unwraps a Win32 error carried in an HRESULT. 0x80070005 has no row; its facility is 7,
    // FACILITY_WIN32, and its top bit is set, so the low 16 bits, 5, are looked up and give the
    // text of ERROR_ACCESS_DENIED. The top bit is required so that a number such as 0x00070005,
    // which is no failure code, is not unwrapped. Codes of other facilities, such as 0x80040154,
    // are found by their own row or not at all.
    if (!entry && HRESULT_FACILITY(messageId) == FACILITY_WIN32 && (messageId & 0x80000000u))
        entry = Lookup(HRESULT_CODE(messageId));
    // Tested before the language, so an unknown number is reported as unknown whatever languages
    // the caller asked for. It also keeps a null entry from reaching the lines that read its text.
    if (!entry) return ERROR_MR_MID_NOT_FOUND;
    // The rows carry no language of their own: the whole table counts as kDefaultLanguage, 0x0409.
    // A caller whose order does not accept that gets a different error from the one for an unknown
    // number, and so can tell that the message exists but not in a wanted language.
    if (!order.Accepts(kDefaultLanguage)) return ERROR_RESOURCE_LANG_NOT_FOUND;
    *text = entry->text;
    *text += u"\r\n";
    // Reached only with the complete text in place, line end included, so ERROR_SUCCESS means that
    // the string can be used as it is.
    return ERROR_SUCCESS;
}

}  // namespace platform
