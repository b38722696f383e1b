// Late binding of the storage library. The program does not link libcirrola;
// the library is loaded from the program's own folder at the first storage
// call (on whichever thread makes it), and the 20 exports the program uses are
// resolved there.
#pragma once

#include <cirrola.h>

#include <QString>

struct StorageFunctions {
    decltype(&AS3_Free) Free;
    decltype(&AS3_AuthenticateHTTP) AuthenticateHTTP;
    decltype(&AS3_Connect) Connect;
    decltype(&AS3_Disconnect) Disconnect;
    decltype(&AS3_Abort) Abort;
    decltype(&AS3_BeginUploadTransaction) BeginUploadTransaction;
    decltype(&AS3_ChangePassword) ChangePassword;
    decltype(&AS3_FindFirst) FindFirst;
    decltype(&AS3_FindNext) FindNext;
    decltype(&AS3_FindClose) FindClose;
    decltype(&AS3_FreeFileInfo) FreeFileInfo;
    decltype(&AS3_GetFileCount) GetFileCount;
    decltype(&AS3_DownloadFile) DownloadFile;
    decltype(&AS3_DownloadFileTo) DownloadFileTo;
    decltype(&AS3_DeleteDownloadedFile) DeleteDownloadedFile;
    decltype(&AS3_UploadFile) UploadFile;
    decltype(&AS3_DeleteFile) DeleteFile;
    decltype(&AS3_CreateFolder) CreateFolder;
    decltype(&AS3_RemoteToLocal) RemoteToLocal;
    decltype(&AS3_LocalToRemote) LocalToRemote;
    decltype(&AS3_GetLastFailure) GetLastFailure;   // may be null in a test table
};

// The library's functions. The first call loads "libcirrola.so.1" from the
// program's folder; a library that cannot be loaded or lacks an export ends
// the process (one line on standard error, then abort(), which the failure
// report catches). Thread-safe.
const StorageFunctions &Storage();

// The file the loader opens: the program's folder + "/libcirrola.so.1".
QString StorageLibraryPath();

// Tests: makes Storage() answer with the given table instead of the library
// (null brings the library back). Not for use while an operation runs.
void SetStorageFunctionsForTest(const StorageFunctions *table);

// Text conversions at the library boundary. QString holds UTF-16 in the same
// layout as AS3_WChar, so nothing is converted; a null QString gives null.
inline const AS3_WChar *ToLibraryText(const QString &text)
{
    return text.isNull() ? nullptr : reinterpret_cast<const AS3_WChar *>(text.utf16());
}
inline QString FromLibraryText(const AS3_WChar *text)
{
    return text ? QString::fromUtf16(text) : QString();
}
