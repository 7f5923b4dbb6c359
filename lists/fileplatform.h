#pragma once

#include <QString>

// How many names (hard links) the file at path has; 0 when there is none or
// the system cannot tell. Symbolic links are followed.
int hardLinkCount(const QString &path);
