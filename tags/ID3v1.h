// ID3v1 / ID3v1.1 tag, the last 128 bytes of a file, and the genre names
// behind every genre index of the program.
#pragma once

#include <string>

constexpr int kGenreCount = 148;
// Indices 0..79 as the ID3v1 definition numbers them, 80..147 as the common
// extension of that list does; names as that list writes them.
extern const char* const GenreTable[kGenreCount];
