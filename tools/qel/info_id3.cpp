/*
 * Turns ID3 tags into JSON objects of UTF-8 text. For ID3v2 the tag header gives version, flags
 * and size; the body is cut to the bytes present, cleared of unsynchronisation where that covers
 * the whole tag, and walked frame by frame. A frame first loses its own prefix bytes, then its
 * identifier picks the text, comment or picture decoder, which share one way to find a string's
 * end and one way to decode it. ID3v1 is read from fixed offsets and shares the genre table. No
 * state lasts between calls, and the spans own nothing, so a buffer behind one must outlive its
 * use.
 */
#include "info_id3.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "src/foundation/byte_cursor.h"

namespace qel::tool {
namespace {

namespace be = qel::detail::be;
using qel::detail::fitsWithin;
using Bytes = std::span<const std::uint8_t>;

// The position is the genre number (0 Blues, 17 Rock, 79 Hard Rock), so entries must keep their
// places.
constexpr const char* kGenres[] = {
    "Blues",
    "Classic Rock",
    "Country",
    "Dance",
    "Disco",
    "Funk",
    "Grunge",
    "Hip-Hop",
    "Jazz",
    "Metal",
    "New Age",
    "Oldies",
    "Other",
    "Pop",
    "R&B",
    "Rap",
    "Reggae",
    "Rock",
    "Techno",
    "Industrial",
    "Alternative",
    "Ska",
    "Death Metal",
    "Pranks",
    "Soundtrack",
    "Euro-Techno",
    "Ambient",
    "Trip-Hop",
    "Vocal",
    "Jazz+Funk",
    "Fusion",
    "Trance",
    "Classical",
    "Instrumental",
    "Acid",
    "House",
    "Game",
    "Sound Clip",
    "Gospel",
    "Noise",
    "Alternative Rock",
    "Bass",
    "Soul",
    "Punk",
    "Space",
    "Meditative",
    "Instrumental Pop",
    "Instrumental Rock",
    "Ethnic",
    "Gothic",
    "Darkwave",
    "Techno-Industrial",
    "Electronic",
    "Pop-Folk",
    "Eurodance",
    "Dream",
    "Southern Rock",
    "Comedy",
    "Cult",
    "Gangsta",
    "Top 40",
    "Christian Rap",
    "Pop/Funk",
    "Jungle",
    "Native American",
    "Cabaret",
    "New Wave",
    "Psychedelic",
    "Rave",
    "Showtunes",
    "Trailer",
    "Lo-Fi",
    "Tribal",
    "Acid Punk",
    "Acid Jazz",
    "Polka",
    "Retro",
    "Musical",
    "Rock & Roll",
    "Hard Rock",
};

// The position is the type byte of a picture frame, 0 to 20; 3 is the front cover.
constexpr const char* kPictureTypes[] = {
    "other",
    "file icon",
    "other file icon",
    "front cover",
    "back cover",
    "leaflet page",
    "media",
    "lead artist",
    "artist",
    "conductor",
    "band",
    "composer",
    "lyricist",
    "recording location",
    "during recording",
    "during performance",
    "screen capture",
    "bright coloured fish",
    "illustration",
    "band logotype",
    "publisher logotype",
};

// A number past the table still gives a text: 80 becomes "genre 80".
std::string genreName(std::uint32_t index) {
  return index < std::size(kGenres) ? kGenres[index] : "genre " + std::to_string(index);
}

// Appends one code point in one to four bytes: 0xE9 becomes C3 A9. It does not test for
// surrogates, so the caller must have replaced them.
void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A Latin-1 byte is its own code point, so bytes from 0x80 up grow to two.
std::string latin1(Bytes b) {
  std::string out;
  for (const std::uint8_t c : b) appendUtf8(out, c);
  return out;
}

// UTF-16 in the given byte order; a lone surrogate becomes U+FFFD (a pair is one character, so
// an emoji is four UTF-8 bytes, not two three-byte halves).
std::string utf16(Bytes b, bool bigEndian) {
  std::string out;
  const auto unit = [&](std::size_t i) {
    return bigEndian ? static_cast<std::uint32_t>((b[i] << 8) | b[i + 1])
                     : static_cast<std::uint32_t>(b[i] | (b[i + 1] << 8));
  };
  // An odd last byte forms no unit and is dropped.
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    std::uint32_t c = unit(i);
    // The length test must come before unit(i + 2), which would otherwise read past the end when a
    // high surrogate is the last unit.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < b.size() && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) < 0xE000) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra step below keeps the
      // low half from being read again as a lone surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

// One encoded string (its terminator excluded) as UTF-8; `encoding` is the frame's first byte.
std::string decodeText(std::uint8_t encoding, Bytes b) {
  switch (encoding) {
    case 1:  // UTF-16 after a byte-order mark; without one, little-endian as most writers do
      if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) return utf16(b.subspan(2), true);
      if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return utf16(b.subspan(2), false);
      return utf16(b, false);
    case 2:
      return utf16(b, true);
    case 3:
      return std::string(b.begin(), b.end());  // UTF-8 already; the output replaces bad bytes
    // Encoding 0, and also a value outside 0 to 3, is read as Latin-1, which can decode any byte.
    default:
      return latin1(b);
  }
}

// The length of the string at the start of `b` in `encoding` up to its terminator (one zero
// byte, or two at an even offset for UTF-16), and the terminator's size when there is one.
std::pair<std::size_t, std::size_t> stringEnd(std::uint8_t encoding, Bytes b) {
  if (encoding == 1 || encoding == 2) {
    // Going by whole units keeps two zeros of different characters from ending the string: in 61
    // 00 00 01 they lie at offsets 1 and 2.
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
      if (b[i] == 0 && b[i + 1] == 0) return {i, 2};
    }
    // Without a terminator the string takes all the rest, and the size 0 lets callers skip length
    // + terminator without passing the end.
    return {b.size(), 0};
  }
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(b.data(), 0, b.size()));
  return zero == nullptr ? std::pair<std::size_t, std::size_t>{b.size(), 0}
                         : std::pair<std::size_t, std::size_t>{zero - b.data(), 1};
}

std::string genreText(const std::string& text);

// A text frame's strings (ID3v2.4 separates several by terminators), joined by " / "; each a
// genre's name when `genre`.
std::string textFrame(Bytes body, bool genre) {
  if (body.empty()) return {};
  const std::uint8_t encoding = body[0];
  Bytes rest = body.subspan(1);
  std::string out;
  // Each pass removes at least one byte, since an empty string here means that a terminator was
  // found, so the loop ends.
  while (!rest.empty()) {
    const auto [length, terminator] = stringEnd(encoding, rest);
    std::string part = decodeText(encoding, rest.first(length));
    if (genre) part = genreText(part);
    // Empty parts add no separator: "Rock", zero, "Pop", zero gives "Rock / Pop".
    if (!part.empty()) out += (out.empty() ? "" : " / ") + part;
    rest = rest.subspan(length + terminator);
  }
  return out;
}

// A comment frame: encoding, language, a short description, the text.
std::string commentFrame(Bytes body) {
  if (body.size() < 4) return {};
  const std::uint8_t encoding = body[0];
  // One encoding byte and three language bytes come first; the language is not shown.
  Bytes rest = body.subspan(4);
  const auto [length, terminator] = stringEnd(encoding, rest);
  rest = rest.subspan(length + terminator);
  // Stops at the text's own terminator, if it has one. When the description has no terminator
  // nothing is left, and the result is empty.
  return decodeText(encoding, rest.first(stringEnd(encoding, rest).first));
}

// A picture frame without its bytes: its MIME type (or ID3v2.2 image format), type and size.
Json pictureFrame(Bytes body, bool v22) {
  // The least sizes are encoding, three format letters and type for 2.2, and encoding and one more
  // byte otherwise. Null tells the caller to leave the picture out.
  if (body.size() < (v22 ? 5u : 2u)) return nullptr;
  const std::uint8_t encoding = body[0];
  Bytes rest = body.subspan(1);
  std::string mime;
  if (v22) {
    mime = latin1(rest.first(3));
    rest = rest.subspan(3);
  } else {
    // The MIME type is Latin-1 whatever encoding the frame names, so its end is one zero byte;
    // only the description follows the frame's encoding.
    const auto [length, terminator] = stringEnd(0, rest);
    mime = latin1(rest.first(length));
    rest = rest.subspan(length + terminator);
  }
  if (rest.empty()) return nullptr;
  const std::uint8_t type = rest[0];
  rest = rest.subspan(1);
  const auto [length, terminator] = stringEnd(encoding, rest);
  const std::string description = decodeText(encoding, rest.first(length));
  rest = rest.subspan(length + terminator);
  // What is left behind the description is the image itself, of which only the size is recorded.
  Json picture{{"type", type < std::size(kPictureTypes) ? kPictureTypes[type]
                                                        : "type " + std::to_string(type)},
               {"mimeType", mime},
               {"bytes", rest.size()}};
  if (!description.empty()) picture["description"] = description;
  return picture;
}

// Reverses unsynchronisation: every 0xFF 0x00 pair loses its zero.
std::vector<std::uint8_t> resync(Bytes b) {
  std::vector<std::uint8_t> out;
  out.reserve(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    out.push_back(b[i]);
    // The zero is stepped over without being looked at, so FF 00 00 becomes FF 00 and not FF.
    if (b[i] == 0xFF && i + 1 < b.size() && b[i + 1] == 0) ++i;
  }
  return out;
}

// Four bytes of seven bits each, high bits ignored: 00 00 02 01 is 2 * 128 + 1 = 257. The caller
// must have checked that four bytes are there.
std::uint32_t syncsafe(const std::uint8_t* p) {
  return (std::uint32_t{p[0] & 0x7Fu} << 21) | (std::uint32_t{p[1] & 0x7Fu} << 14) |
         (std::uint32_t{p[2] & 0x7Fu} << 7) | (p[3] & 0x7Fu);
}

// ASCII digits only: tag text is any byte.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A genre's name from "(13)", "13" or "(13)Pop".
std::string genreText(const std::string& text) {
  std::string_view t = text;
  if (t.size() > 2 && t.front() == '(' && t.find(')') != std::string_view::npos) {
    const std::size_t close = t.find(')');
    const std::string_view number = t.substr(1, close - 1);
    // At most three digits reach stoul, so it can neither overflow nor throw on a strange text;
    // "(abc)" falls through and is returned as it is.
    if (!number.empty() && std::all_of(number.begin(), number.end(), isDigit) &&
        number.size() < 4) {
      // A text behind the bracket wins over the number: "(17)Hard" gives "Hard", while "(17)"
      // gives "Rock".
      return close + 1 < t.size()
                 ? std::string(t.substr(close + 1))
                 : genreName(static_cast<std::uint32_t>(std::stoul(std::string(number))));
    }
  }
  // A longer number such as "1985" is kept as text.
  if (!t.empty() && t.size() < 4 && std::all_of(t.begin(), t.end(), isDigit)) {
    return genreName(static_cast<std::uint32_t>(std::stoul(text)));
  }
  return text;
}

// The key a text frame fills, by its ID3v2.3/2.4 or ID3v2.2 identifier.
const char* keyOf(std::string_view id) {
  // Several identifiers may fill one key; which of them counts is settled by the frame loop, not
  // by this table.
  static const struct {
    const char* id;
    const char* key;
  } kKeys[] = {{"TIT2", "title"}, {"TT2", "title"}, {"TPE1", "artist"}, {"TP1", "artist"},
               {"TALB", "album"}, {"TAL", "album"}, {"TRCK", "track"},  {"TRK", "track"},
               {"TYER", "year"},  {"TYE", "year"},  {"TDRC", "year"},   {"TCON", "genre"},
               {"TCO", "genre"}};
  for (const auto& k : kKeys) {
    if (id == k.id) return k.key;
  }
  return nullptr;
}

}  // namespace

std::uint64_t id3v2Size(Bytes bytes) {
  if (bytes.size() < 10 || std::memcmp(bytes.data(), "ID3", 3) != 0) return 0;
  // Only a 2.4 tag can have a footer, so the same bit in older tags is ignored.
  const bool footer = bytes[3] == 4 && (bytes[5] & 0x10) != 0;
  // The stated size leaves out header and footer: 257 gives 267, or 277 with a footer. It is not
  // compared with the bytes present, so the result may lie beyond their end.
  return 10 + std::uint64_t{syncsafe(bytes.data() + 6)} + (footer ? 10 : 0);
}

Json id3v2Fields(Bytes bytes) {
  Json fields = Json::object();
  if (bytes.size() < 10 || std::memcmp(bytes.data(), "ID3", 3) != 0) return fields;
  const std::uint8_t major = bytes[3];
  const std::uint8_t flags = bytes[5];
  fields["version"] = "2." + std::to_string(major) + "." + std::to_string(bytes[4]);
  // For an unknown major version the frame layout is unknown too, so only the version is reported.
  if (major < 2 || major > 4) return fields;
  // A 2.2 tag whose compression flag is set has no frames anyone defined.
  if (major == 2 && (flags & 0x40) != 0) return fields;
  // The stated size may exceed what the file holds; the body is cut to the smaller of the two.
  const std::uint64_t stated = syncsafe(bytes.data() + 6);
  Bytes body = bytes.subspan(
      10, static_cast<std::size_t>(std::min<std::uint64_t>(stated, bytes.size() - 10)));
  // Before 2.4 unsynchronisation covers the whole tag; in 2.4 each frame says so itself.
  std::vector<std::uint8_t> plain;
  if ((flags & 0x80) != 0 && major < 4) {
    plain = resync(body);
    // From here the body points into the local copy, which is why that vector is declared outside
    // this block.
    body = plain;
  }
  std::size_t at = 0;
  if (major >= 3 && (flags & 0x40) != 0 && body.size() >= 4) {
    // 2.3 counts the extended header without its size field, 2.4 with it.
    const std::uint64_t ext =
        major == 3 ? std::uint64_t{be::load32(body.data())} + 4 : syncsafe(body.data());
    // An extended header that runs past the body leaves no place to start reading frames, so the
    // version alone is returned.
    if (!fitsWithin(0, ext, body.size())) return fields;
    at = static_cast<std::size_t>(ext);
  }
  // A 2.2 frame header is a three-letter identifier and three size bytes; later ones have four,
  // four and two flag bytes.
  const std::size_t idSize = major == 2 ? 3 : 4;
  const std::size_t headerSize = major == 2 ? 6 : 10;
  Json pictures = Json::array();
  std::vector<std::string> comments;
  // A zero where an identifier should start is padding, which ends the frames.
  while (fitsWithin(at, headerSize, body.size()) && body[at] != 0) {
    const std::string id(reinterpret_cast<const char*>(body.data() + at), idSize);
    const std::uint8_t* h = body.data() + at;
    const std::uint64_t size = major == 2   ? be::load24(h + 3)
                               : major == 3 ? be::load32(h + 4)
                                            : syncsafe(h + 4);
    const std::uint8_t format = major == 2 ? 0 : h[9];
    at += headerSize;
    // A frame that breaks off ends the walk but keeps the fields already found.
    if (!fitsWithin(at, size, body.size())) break;
    Bytes frame = body.subspan(at, static_cast<std::size_t>(size));
    // The position moves on before the frame is decoded, so each continue below goes to the next
    // frame.
    at += static_cast<std::size_t>(size);
    // Compressed or encrypted frames are left out; grouping and length fields are skipped.
    std::vector<std::uint8_t> unsynced;
    if (major == 3) {
      if ((format & 0xC0) != 0) continue;
      if ((format & 0x20) != 0) frame = frame.subspan(std::min<std::size_t>(1, frame.size()));
    } else if (major == 4) {
      if ((format & 0x0C) != 0) continue;
      // One byte for the group and four for the data length: flags 0x41 skip 5 bytes. They are
      // taken off before the unsynchronisation is undone.
      std::size_t skip = ((format & 0x40) != 0 ? 1 : 0) + ((format & 0x01) != 0 ? 4 : 0);
      frame = frame.subspan(std::min(skip, frame.size()));
      if ((format & 0x02) != 0 || (flags & 0x80) != 0) {
        unsynced = resync(frame);
        frame = unsynced;
      }
    }
    if (const char* key = keyOf(id)) {
      const std::string text = textFrame(frame, std::string_view(key) == "genre");
      // The first frame with a text wins: a TDRC behind a filled TYER does not change the year.
      if (!text.empty() && !fields.contains(key)) fields[key] = text;
    } else if (id == "COMM" || id == "COM") {
      const std::string text = commentFrame(frame);
      if (!text.empty()) comments.push_back(text);
    } else if ((id == "TXXX" || id == "TXX") && !frame.empty()) {
      // A user text frame described "comment" is where some writers put the comment.
      const auto [length, terminator] = stringEnd(frame[0], frame.subspan(1));
      std::string description = decodeText(frame[0], frame.subspan(1).first(length));
      std::transform(description.begin(), description.end(), description.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
      // Only ASCII letters were lowered, so "COMMENT" and "Comment" match as well.
      if (description == "comment") {
        const Bytes value = frame.subspan(1 + length + terminator);
        const std::string text =
            decodeText(frame[0], value.first(stringEnd(frame[0], value).first));
        if (!text.empty()) comments.push_back(text);
      }
    } else if (id == "APIC" || id == "PIC") {
      Json picture = pictureFrame(frame, major == 2);
      if (!picture.is_null()) pictures.push_back(std::move(picture));
    }
  }
  // Comments from both kinds of frame stand in tag order, and only the first is shown.
  if (!comments.empty()) fields["comment"] = comments.front();
  if (!pictures.empty()) fields["pictures"] = std::move(pictures);
  return fields;
}

Json id3v1Fields(Bytes tag) {
  Json fields = Json::object();
  // The span must be exactly the tag; the fixed offsets below all rely on these 128 bytes.
  if (tag.size() != 128 || std::memcmp(tag.data(), "TAG", 3) != 0) return fields;
  // Fixed fields padded with zeros or spaces, in Latin-1.
  const auto text = [&](std::size_t at, std::size_t length) {
    Bytes b = tag.subspan(at, length);
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(b.data(), 0, b.size()));
    // The zero is cut at first, then the spaces before it, so whatever a writer left behind the
    // zero is never shown.
    if (zero != nullptr) b = b.first(static_cast<std::size_t>(zero - b.data()));
    while (!b.empty() && b.back() == ' ') b = b.first(b.size() - 1);
    return latin1(b);
  };
  // Version 1.1 gives up the last two comment bytes for a zero and a track number, so the comment
  // from 97 is 28 bytes long and ends before 125. A track byte of 0 means version 1.0.
  const bool v11 = tag[125] == 0 && tag[126] != 0;
  fields["version"] = v11 ? "1.1" : "1.0";
  for (const auto& [key, at, length] :
       {std::tuple{"title", 3, 30}, std::tuple{"artist", 33, 30}, std::tuple{"album", 63, 30},
        std::tuple{"year", 93, 4}, std::tuple{"comment", 97, v11 ? 28 : 30}}) {
    const std::string value = text(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
    if (!value.empty()) fields[key] = value;
  }
  if (v11) fields["track"] = std::to_string(tag[126]);
  // 0xFF stands for no genre; any other number gets a name or "genre N".
  if (tag[127] != 0xFF) fields["genre"] = genreName(tag[127]);
  return fields;
}

}  // namespace qel::tool
