#pragma once

#include "searchindex.h"

#include <QObject>
#include <QThread>

#include <memory>
#include <vector>

class SearchWorker;

// A SearchIndex on a thread of its own: pages are put in and queries answered
// off the window's thread, in the order asked, so that a query sees every page
// put before it.
class SearchService : public QObject
{
    Q_OBJECT

public:
    explicit SearchService(QObject *parent = nullptr);
    // Waits for what was asked to be done.
    ~SearchService() override;

    // The index kept in file, or in memory when file is empty. A file that is
    // not an index (cut short by a bad end, damaged) is made anew: what it held
    // is found again once its pages load again. Waits until it is open, and
    // returns the greatest key in it.
    qint64 open(const QString &file);
    // Waits for every page put to be written, and closes the file.
    void close();
    void put(qint64 key, const QString &title, const QString &address, const QString &text);
    // Answered by found(request, ...) with the number returned.
    int find(const QString &typed, int limit = SearchIndex::DefaultLimit);

Q_SIGNALS:
    void found(int request, const std::vector<SearchHit> &hits);

private:
    QThread m_thread;
    SearchWorker *m_worker = nullptr;
    int m_requests = 0;
    bool m_opened = false;
};
