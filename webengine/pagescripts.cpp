/*
 * Builds JavaScript text for callers to run and runs none itself. The longer scripts are read from
 * Qt resources, the short ones written inline. The content type that keepState() reports is the
 * kind of value keepsAsItIs() judges.
 */
#include "pagescripts.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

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
    // Read on the first call only; later calls share the string.
    static const QString script = resource(QStringLiteral(":/webengine/documentstate.js"));
    return script;
}

QString keepState()
{
    return QStringLiteral("[document.contentType, !!document.querySelector('meta[http-equiv=\"refresh\" i]')]");
}

QString sectionOnFirstSize()
{
    static const QString script = resource(QStringLiteral(":/webengine/sectiononfirstsize.js"));
    return script;
}

QString scrollTo(QPointF position)
{
    // %1, unlike %L1, ignores the default locale: under French, 12.34 still gives "12.3", not
    // "12,3", which would break the script.
    return QStringLiteral("scrollTo({left: %1, top: %2, behavior: 'instant'})")
        .arg(position.x(), 0, 'f', 1)
        .arg(position.y(), 0, 'f', 1);
}

QString scrollToSection(const QString &name)
{
    // The name comes from an address: it goes in as a JSON string, so it stays data.
    const QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{name}).toJson(QJsonDocument::Compact));
    // The argument is a one-element array, such as ["intro"], hence the [0]. An id wins over a
    // name; no match scrolls nothing.
    return QStringLiteral("(function(name) {"
                          " var target = document.getElementById(name) || document.getElementsByName(name)[0];"
                          " if (target) target.scrollIntoView();"
                          "})(%1[0])")
        .arg(quoted);
}

} // namespace PageScripts

bool PageScripts::keepsAsItIs(const QString &contentType)
{
    // Parameters and case are dropped: "Text/HTML; charset=utf-8" becomes "text/html".
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return type == QLatin1String("text/html") || type == QLatin1String("application/xhtml+xml");
}
