/*
 * Reads memory and CPU figures from the text files under /proc and from the POSIX clocks, keeping
 * no state between calls. For a whole process tree, one listing of /proc becomes a map from parent
 * to children, which is then walked from the root while the figures of each process are summed. A
 * figure that cannot be read counts as 0 and raises no error, so a process that exits midway only
 * lowers the totals.
 */
#include "procstats.h"

#include <QDir>
#include <QFile>
#include <QHash>

#ifdef Q_OS_UNIX
#include <time.h>
#include <unistd.h>
#endif

namespace {

// Uses the first line that starts with field, so the colon belongs in the name: "Pss:" does not
// match "Pss_Anon:". From "VmRSS:   1234 kB" it returns 1234, as the unit is cut off at the space.
qint64 readField(const QString &path, const QByteArray &field)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// The fields of /proc/PID/stat after the command name, which may hold spaces.
QList<QByteArray> statFields(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = file.readAll();
    // The last ')' ends the name even when the name holds one itself. Skipping it and the space
    // makes index 0 field 3 of the line.
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}

// A process already gone gives -1, a key that the walk from a real root never reaches.
qint64 parentOf(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return fields.size() > 1 ? fields.at(1).toLongLong() : -1;
}

double cpuOf(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    if (fields.size() < 13)
        return 0;
        // utime and stime, fields 14 and 15 of the whole line.
#ifdef Q_OS_UNIX
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
#else
    return 0;
#endif
}

} // namespace

TreeMemory processTreeMemory(qint64 rootPid)
{
    QHash<qint64, QList<qint64>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric)
            children[parentOf(pid)].append(pid);
    }
    TreeMemory total;
    QList<qint64> pending{rootPid};
    while (!pending.isEmpty()) {
        const qint64 pid = pending.takeLast();
        // Pss divides shared pages among the processes that map them, so summing it over the tree
        // does not count them twice.
        total.pssKiB += readField(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss:");
        ++total.processes;
        const double cpu = cpuOf(pid);
        total.cpuSeconds += cpu;
        if (pid == rootPid)
            total.ownCpuSeconds = cpu;
        pending.append(children.value(pid));
    }
    return total;
}

qint64 residentKiB(qint64 pid)
{
    return readField(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:");
}

namespace {

qint64 cpuClockNs([[maybe_unused]] int clock)
{
#ifdef Q_OS_UNIX
    timespec now{};
    if (clock_gettime(clock, &now) == 0)
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
#endif
    return 0;
}

} // namespace

qint64 threadCpuNs()
{
#ifdef CLOCK_THREAD_CPUTIME_ID
    return cpuClockNs(CLOCK_THREAD_CPUTIME_ID);
#else
    return 0;
#endif
}

qint64 processCpuNs()
{
#ifdef CLOCK_PROCESS_CPUTIME_ID
    return cpuClockNs(CLOCK_PROCESS_CPUTIME_ID);
#else
    return 0;
#endif
}

// The path resolves to the calling thread, so this must run on the thread being measured.
qint64 threadRunDelayNs()
{
    // Time on the processor, time waiting on a run queue, time slices.
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}
