#pragma once

#include <QList>

// Memory of a process and all its descendants, from /proc (Linux only; zero elsewhere).
struct TreeMemory
{
    qint64 pssKiB = 0;
    int processes = 0;
    double cpuSeconds = 0;    // user + system time of the whole tree
    double ownCpuSeconds = 0; // of the root process alone
};

TreeMemory processTreeMemory(qint64 rootPid);
// The process's own resident set, in KiB.
qint64 residentKiB(qint64 pid);
// CPU time the calling thread has used, in nanoseconds (POSIX; zero elsewhere):
// what a stall of the event loop spent working, against the time it waited
// for a processor.
qint64 threadCpuNs();
// CPU time the whole process has used, in nanoseconds (POSIX; zero elsewhere).
qint64 processCpuNs();
// Time the calling thread has spent ready to run, waiting for a processor, in
// nanoseconds (Linux's scheduler statistics; zero elsewhere).
qint64 threadRunDelayNs();
