// Saves a links file from a separate process, so that tests can save as
// another user or kill the process in the middle of a save.
//   links_save_helper PATH COUNT SIZE   writes COUNT entries of SIZE bytes
#include "errors.h"
#include "linksfile.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    const int size = std::atoi(argv[3]);
    QList<Text> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i)
        entries.append(Text(size, char('a' + i % 26)));
    std::printf("saving\n");
    std::fflush(stdout);
    try {
        saveLinksFile(path, entries);
    } catch (const VimbrelError &error) {
        std::printf("%s\n", standardErrorText(error.message()).toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
