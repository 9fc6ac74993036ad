// Splits its argument at ";" and shows each piece as UTF-16 units and as UTF-8 bytes in hex,
// e.g. `utf8_convert "A;café;日本"`.
#include <iomanip>
#include <iostream>
#include <list>
#include <string>

#include <qelutils/text.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: utf8_convert 'TEXT;TEXT;...'\n";
    return 2;
  }
  std::list<std::string> pieces;
  qelSplitString(argv[1], ';', pieces);
  for (const std::string& piece : pieces) {
    const std::u16string units = QelUtf8::utf8towcs(piece.c_str());
    std::cout << '"' << piece << "\": " << QelUtf8::utf8len(piece.c_str()) << " bytes, units";
    for (char16_t unit : units) {
      std::cout << ' ' << std::hex << std::setw(4) << std::setfill('0')
                << static_cast<unsigned>(unit) << std::dec;
    }
    // Back to UTF-8, shown through QelString's hexadecimal stream form.
    const std::string back = QelUtf8::wcstoutf8(units.c_str());
    const QelString bytes(back.begin(), back.end());
    std::cout << ", utf-8 " << bytes << '\n';
  }
  return 0;
}
