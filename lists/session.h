#pragma once

#include "text.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

// A reading session as it stood: both lists, every page of the tree, the load
// limit and the "Intercepter" box, to be written to a journal and brought back
// after a bad end.
struct Session
{
    struct Page
    {
        // Waiting: loading, or in line to load. Parked: made for a link the
        // user clicked, waiting in the provisional list to be opened.
        enum class State { Loaded, Waiting, Parked, Closed };
        // The index of the page it came from, earlier in the list; -1 for a root.
        int parent = -1;
        QString text;
        QString address;
        State state = State::Waiting;
        // Its tab hidden by the user.
        bool hidden = false;
        // A loaded page's document as it completed: a file in the session's
        // folder, named alone; empty when none was kept.
        QString kept;
        // Under which key the session's search index holds its text; 0 for none.
        qint64 indexed = 0;
        friend bool operator==(const Page &, const Page &) = default;
    };

    QList<Text> permanent;
    QList<Text> provisional;
    // For each provisional entry, the index of the page it carries; -1 for
    // none. Empty when no entry carries a page.
    QList<int> provisionalPages;
    // Pages in the tree's order: every page after the page it came from.
    std::vector<Page> pages;
    // The load limit's field, as typed.
    QString loadLimit;
    bool intercepter = true;
    QDateTime written;

    // A page's kept file is named alone, in the session's own folder: a name
    // that leads elsewhere is no copy, and the page comes from its site.
    static bool isKeptFileName(const QString &name);

    friend bool operator==(const Session &, const Session &) = default;
};

namespace SessionCodec {

inline constexpr int Version = 1;

QByteArray encode(const Session &session);
// The session, or none with the reason in French in *error.
std::optional<Session> decode(const QByteArray &data, QString *error);

} // namespace SessionCodec
