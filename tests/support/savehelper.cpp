// Saves a links file from a separate process, so that tests can save as
// another user or kill the process in the middle of a save.
//   links_save_helper PATH COUNT SIZE [load]
// writes COUNT entries of SIZE bytes; with "load", reads the file first as the
// program does at start. Prints "saving", then each error reported, a line each;
// exits with 1 when the save failed.
#include "errors.h"
#include "linksfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static void report(const VimbrelError &error)
{
    std::printf("%s\n", standardErrorText(error.message()).toLocal8Bit().constData());
}

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    const int size = std::atoi(argv[3]);
    const bool loadFirst = argc == 5 && std::strcmp(argv[4], "load") == 0;
    QList<Text> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i)
        entries.append(Text(size, char('a' + i % 26)));
    std::printf("saving\n");
    std::fflush(stdout);
    LinksFile file(path);
    if (loadFirst) {
        try {
            file.load();
        } catch (const VimbrelError &error) {
            report(error);
        }
    }
    try {
        file.save(entries);
    } catch (const VimbrelError &error) {
        report(error);
        return 1;
    }
    return 0;
}
