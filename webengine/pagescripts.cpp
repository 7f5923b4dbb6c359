#include "pagescripts.h"

#include <QFile>

namespace {

QString resource(const QString &path)
{
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    Q_ASSERT_X(opened, "PageScripts", "a page script is missing from the resources");
    return opened ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

namespace PageScripts {

QString documentState()
{
    static const QString script = resource(QStringLiteral(":/webengine/documentstate.js"));
    return script;
}

QString sectionOnFirstSize()
{
    static const QString script = resource(QStringLiteral(":/webengine/sectiononfirstsize.js"));
    return script;
}

QString scrollTo(QPointF position)
{
    return QStringLiteral("scrollTo({left: %1, top: %2, behavior: 'instant'})")
        .arg(position.x(), 0, 'f', 1)
        .arg(position.y(), 0, 'f', 1);
}

} // namespace PageScripts
