// Splitting a narrow string at a separator character.
#include <list>
#include <string>

#include <qelutils/text.h>

// Adds to whatever `pieces` already holds. Empty pieces are kept: "a,,b" gives "a", "" and "b",
// and empty text gives one empty piece.
void qelSplitString(const std::string& text, char separator, std::list<std::string>& pieces) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t found = text.find(separator, start);
    if (found == std::string::npos) {
      pieces.push_back(text.substr(start));
      return;
    }
    pieces.push_back(text.substr(start, found - start));
    start = found + 1;
  }
}
