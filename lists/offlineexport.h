#pragma once

#include "offlinecopy.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <vector>

// An export of pages to read without the program: a new folder holding
// index.html and, in pages/, each page whose archive was kept, twice: the
// archive itself and one HTML file any browser opens. Written off the
// window's thread.
class OfflineExport : public QObject
{
    Q_OBJECT

public:
    enum class Result { Done, Cancelled, Failed };
    Q_ENUM(Result)

    struct Page
    {
        // Its file and archive are the export's to fill.
        OfflineCopy::IndexEntry entry;
        // The page's kept MHTML file; empty when it has none.
        QString source;
    };

    // The folder goes in parentFolder, named after name made safe, or
    // "name (2)", "name (3)"... : never one that was there already.
    OfflineExport(QString parentFolder, QString name, QString heading, std::vector<Page> pages,
                  QObject *parent = nullptr);
    // An export under way is cancelled, and ends before the object does.
    ~OfflineExport() override;

    // Returns at once; finished() follows.
    void start();
    // What the export wrote goes; finished(Cancelled) follows.
    void cancel();
    // The folder the export made, once made.
    QString folder() const;

Q_SIGNALS:
    // Delivered on the object's thread.
    void progressed(int done, int total);
    // message: why, in French, when it failed.
    void finished(OfflineExport::Result result, const QString &message);

private:
    const QString m_parentFolder;
    const QString m_name;
    const QString m_heading;
    const std::vector<Page> m_pages;
    std::atomic<bool> m_cancelled = false;
    bool m_started = false;
    bool m_finished = false;
    mutable QMutex m_folderLock;
    QString m_folder;
    QThreadPool m_pool;

    void run();
    void post(Result result, const QString &message = {});
    void end(Result result, const QString &message);
};
