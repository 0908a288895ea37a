// convert/text_pieces.h: cutting answers at separator characters.
#ifndef CONVERT_TEXT_PIECES_H
#define CONVERT_TEXT_PIECES_H

#include <string>
#include <vector>

// The pieces of text between separators, empty pieces left out: "a,,b," gives a and b.
inline std::vector<std::string> cut_at(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::string piece;
  for (const char c : text) {
    if (c == separator) {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

#endif
