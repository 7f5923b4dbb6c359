/*
 * Answers questions about files and memory, sounds a beep and lowers a thread's priority with the
 * system's own calls, the branch being chosen at compile time. The functions share no state and
 * need no order of calls. A failed query comes back as 0 links or -1 KiB.
 */
#include "platform.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// psapi.h needs what windows.h declares.
#include <psapi.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif

int hardLinkCount(const QString &path)
{
#ifdef Q_OS_WIN
    // Access 0 asks for the file's metadata only, the share flags let others keep it open for
    // reading, writing or deletion, and backup semantics are what allow a directory to be opened.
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
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return int(status.st_nlink);
#endif
}

qint64 privateMemoryKiB(qint64 pid)
{
#if defined(Q_OS_WIN)
    // GetCurrentProcess gives a pseudo handle that needs no closing, so only a handle from
    // OpenProcess is closed below.
    const bool self = pid == qint64(GetCurrentProcessId());
    const HANDLE process = self ? GetCurrentProcess()
                                : OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, DWORD(pid));
    if (!process)
        return -1;
    PROCESS_MEMORY_COUNTERS_EX counters;
    const bool known =
        K32GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters), sizeof counters);
    if (!self)
        CloseHandle(process);
    return known ? qint64(counters.PrivateUsage / 1024) : -1;
#elif defined(Q_OS_LINUX)
    // statm costs the same whatever the process maps, unlike smaps. Resident
    // less shared: what the process holds for itself, without the libraries
    // and shared memory every engine process maps again.
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    // The fields are counts of memory pages: the second is resident, the third shared. With "5000
    // 1200 300" and pages of 4096 bytes, 900 pages times 4 give 3600 KiB.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    bool residentOk = false;
    bool sharedOk = false;
    const qint64 resident = fields.size() > 2 ? fields.at(1).toLongLong(&residentOk) : 0;
    const qint64 shared = fields.size() > 2 ? fields.at(2).toLongLong(&sharedOk) : 0;
    if (!residentOk || !sharedOk)
        return -1;
    return std::max<qint64>(0, resident - shared) * (sysconf(_SC_PAGESIZE) / 1024);
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

qint64 physicalMemoryKiB()
{
#if defined(Q_OS_WIN)
    MEMORYSTATUSEX status;
    // The call fails unless the size is filled in first.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? qint64(status.ullTotalPhys / 1024) : -1;
#elif defined(_SC_PHYS_PAGES)
    const long pages = sysconf(_SC_PHYS_PAGES);
    return pages > 0 ? qint64(pages) * (sysconf(_SC_PAGESIZE) / 1024) : -1;
#else
    return -1;
#endif
}

bool systemBeep()
{
#if defined(Q_OS_WIN)
    return MessageBeep(MB_OK) != 0;
#else
    return false;
#endif
}

void lowerThreadShare([[maybe_unused]] int steps)
{
#ifdef Q_OS_LINUX
    // Linux keeps a nice value for each thread, which PRIO_PROCESS reaches
    // with the thread's own id.
    const id_t thread = id_t(gettid());
    // -1 is also a valid nice value, so only errno tells a failure apart, and it has to be cleared
    // first.
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, thread);
    // 19 is the weakest priority: from 15, ten steps stop at 19 rather than 25.
    if (errno == 0)
        setpriority(PRIO_PROCESS, thread, std::min(19, now + steps));
#endif
}
