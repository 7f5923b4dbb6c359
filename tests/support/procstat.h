#pragma once

#include <QFile>
#include <QList>
#include <QString>

// The nice value in a Linux /proc stat file (/proc/PID/stat, or a thread's
// /proc/self/task/TID/stat); -100 when it cannot be read.
inline int niceInStat(const QString &path)
{
    QFile stat(path);
    if (!stat.open(QIODevice::ReadOnly))
        return -100;
    // After the command's name, in parentheses: state is the first field, nice the 17th.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 16 ? fields[16].toInt() : -100;
}
