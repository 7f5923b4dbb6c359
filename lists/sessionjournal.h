#pragma once

#include "session.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>

class ErrorReport;
class QLockFile;

// The session's journal: written after changes, at most about once a second,
// always whole (a new file put in the old one's place), removed at a normal
// end. Each running program has a journal of its own, held by a lock file, so
// that two at once never take each other's; a journal whose program is gone is
// an orphan, left by a bad end.
class SessionJournal : public QObject
{
    Q_OBJECT

public:
    static constexpr int WriteDelayMs = 1000;

    SessionJournal(const QString &folder, std::function<Session()> capture, ErrorReport &errors,
                   QObject *parent = nullptr);
    ~SessionJournal() override;

    // Takes a journal of its own in the folder (made when missing). A folder
    // that cannot be used is reported once, and nothing is written.
    bool start();
    // Something of the session changed: it is written within WriteDelayMs,
    // off the window's thread.
    void changed();
    // Writes the session now, and waits for it.
    void writeNow();
    // The session ended normally: the journal goes.
    void finish();
    QString path() const { return m_path; }
    // The session's own folder beside its journal, where its pages keep what
    // they hold on disk; made by start(), gone with the journal.
    QString pagesFolder() const { return m_path.isEmpty() ? QString() : pagesFolderOf(m_path); }
    static QString pagesFolderOf(const QString &journal);
    int writes() const { return m_writes; }
    // Puts the whole journal at path, or fails leaving what was there: a new
    // file renamed over the old one unless told (tests fill the disk).
    using Writer = std::function<bool(const QString &path, const QByteArray &data)>;
    void setWriter(Writer writer) { m_writer = std::move(writer); }
    static bool writeWhole(const QString &path, const QByteArray &data);

    // Journals whose program is no longer running, the newest first.
    static QStringList orphans(const QString &folder);
    // Reads a journal; none, with the reason in French in *error, when it
    // cannot be read.
    static std::optional<Session> read(const QString &path, QString *error);
    // Renames the journal and its pages folder (and forgets its lock) so it
    // is not offered again; never deletes them. Returns its new path.
    static QString setAside(const QString &path);
    // Removes a journal whose session lives on elsewhere, with its folder.
    static void remove(const QString &path);
    // What programs that ended badly left with no journal to offer: locks
    // whose program is gone, and their sessions' folders.
    static void removeLeftovers(const QString &folder);

private:
    QString m_folder;
    std::function<Session()> m_capture;
    Writer m_writer = &SessionJournal::writeWhole;
    ErrorReport &m_errors;
    QTimer m_timer;
    // One write at a time, off the window's thread.
    QThreadPool m_pool;
    bool m_writing = false;
    bool m_again = false;
    void writeInBackground();
    void onWritten(bool written);
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    int m_writes = 0;
    // A failure is reported once, until a write succeeds again.
    bool m_reported = false;
};
