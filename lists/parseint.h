#pragma once

#include <QString>

// Reads a spin field's text as the whole number it spells: leading blanks and a
// sign are allowed, hexadecimal follows "$". Anything else (an empty text,
// trailing blanks, a number outside 32 bits) reads as 0.
int readInteger(const QString &text);
