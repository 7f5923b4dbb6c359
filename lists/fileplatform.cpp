// The one place the lists ask the operating system about a file.
#include "fileplatform.h"

#include <QFile>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

int hardLinkCount(const QString &path)
{
#ifdef Q_OS_WIN
    // Desired access 0 asks for attributes only, and the full sharing mode lets other programs
    // keep the file open. Without the backup-semantics flag a folder could not be opened at all.
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(handle, &information);
    CloseHandle(handle);
    return known ? int(information.nNumberOfLinks) : 0;
#else
    struct stat status;
    // stat rather than lstat, so a symbolic link reports the count of its target; a dangling link
    // fails here and gives 0.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return int(status.st_nlink);
#endif
}
