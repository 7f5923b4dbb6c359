#pragma once

#include "mhtmlarchive.h"

#include <QByteArray>

// An archive's page made one HTML file; internal to the lists' library, behind
// OfflineCopy::singleFileHtml.
namespace SingleFileHtml {

// Every copy and the index open under it: nothing from the network, no
// script; what the copy holds is data: URLs, and inline styles.
extern const QByteArray PolicyMeta;

// The archive's page with every resource the archive holds inlined, under the
// policy.
QByteArray page(const Mhtml::Archive &archive);

} // namespace SingleFileHtml
