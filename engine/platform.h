#pragma once

#include <QString>
#include <QtGlobal>

// The one place the program asks the operating system what Qt does not tell.

// How many names (hard links) the file at path has; 0 when there is none or
// the system cannot tell. Symbolic links are followed.
int hardLinkCount(const QString &path);

// The memory process pid holds for itself (not the libraries and shared
// memory other processes map too), in KiB; -1 when the system cannot tell.
qint64 privateMemoryKiB(qint64 pid);

// The machine's RAM, in KiB; -1 when the system cannot tell.
qint64 physicalMemoryKiB();

// Sounds the system's own default beep where it has one; false where the
// caller must sound one itself.
bool systemBeep();

// Has the calling thread give way to the program's other threads whenever
// they are ready to run at the same time: a smaller share of a processor,
// never none. QThread::LowPriority does so on Windows; on Linux it leaves a
// normal thread as it is, and this lowers the thread's own nice value (by
// `steps`, within the system's range).
void lowerThreadShare(int steps);
