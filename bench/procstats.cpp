#include "procstats.h"

#include <QDir>
#include <QFile>
#include <QHash>

namespace {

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

qint64 parentOf(const QString &pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // The command name may hold spaces; fields resume after its closing parenthesis.
    const qsizetype close = stat.lastIndexOf(')');
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : -1;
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
            children[parentOf(entry)].append(pid);
    }
    TreeMemory total;
    QList<qint64> pending{rootPid};
    while (!pending.isEmpty()) {
        const qint64 pid = pending.takeLast();
        total.pssKiB += readField(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss:");
        ++total.processes;
        pending.append(children.value(pid));
    }
    return total;
}

qint64 residentKiB(qint64 pid)
{
    return readField(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:");
}
