/*
 * Turns URI text into a fixed record and spells that record back as one canonical text. A parse
 * splits what follows "://" by the layout of its scheme and writes each piece straight to its byte
 * offset in the field block. The fields are the source of truth: code that changes one sets
 * `dirty`, and pocket_uri_sync then rebuilds the text from them. The component functions at the
 * end read fields and text in place without syncing, so a changed record must be synced before its
 * text is used as component 0.
 */
#include "framework/lib_src/hoardr/pocket_uri.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kDataScheme = "pocket-data";
constexpr std::string_view kMetaScheme = "pocket-meta";
// The "://" must start below this index. An unknown scheme of 1018 characters still reaches the
// scheme test and gives -5, while one of 1019 gives -2.
constexpr size_t kSchemeLimit = 1019;

// kName and kPath are stored alike and differ only in the capacity that pocket_uri_set passes on.
enum class Field { kInt, kName, kPath };

struct Slot {
  Field kind;
  size_t offset;  // into the field block
};

// Groups between "/" and how many ":"-separated fields each holds; whatever
// follows the last group is the path.
struct Layout {
  // The sum of the groups plus one for the path must equal the number of slots, since Split yields
  // pieces by group and pocket_uri_set reads them by slot. For data that is 1+2+1+1+1 = 6, for
  // meta 1+3+2+1 = 7.
  std::vector<int> groups;
  std::vector<Slot> slots;
};

const Layout& DataLayout() {
  static const Layout layout{{1, 2, 1, 1},
                             {{Field::kInt, offsetof(PocketDataBlock, bid)},
                              {Field::kName, offsetof(PocketDataBlock, part1)},
                              {Field::kName, offsetof(PocketDataBlock, part2)},
                              {Field::kName, offsetof(PocketDataBlock, part3)},
                              {Field::kName, offsetof(PocketDataBlock, part4)},
                              {Field::kPath, offsetof(PocketDataBlock, path)}}};
  return layout;
}

// In "lib:2:7/type:4" the second group gives lib_name, lib_version 2 and lib_build 7, the third
// meta_name and meta_version 4. The slots must stay in the order in which the text names them.
const Layout& MetaLayout() {
  static const Layout layout{
      {1, 3, 2},
      {{Field::kInt, offsetof(PocketMetaBlock, bid)},
       {Field::kName, offsetof(PocketMetaBlock, lib_name)},
       {Field::kInt, offsetof(PocketMetaBlock, lib_version)},
       {Field::kInt, offsetof(PocketMetaBlock, lib_build)},
       {Field::kName, offsetof(PocketMetaBlock, meta_name)},
       {Field::kInt, offsetof(PocketMetaBlock, meta_version)},
       {Field::kPath, offsetof(PocketMetaBlock, path)}}};
  return layout;
}

// One piece per slot of a layout; a parse keeps them on the stack.
class Pieces {
 public:
  using Piece = std::optional<std::string_view>;
  void push_back(Piece piece) {
    if (count_ < items_.size()) items_[count_++] = piece;
  }
  void clear() { count_ = 0; }
  const Piece& operator[](size_t i) const { return items_[i]; }
  const Piece* begin() const { return items_.data(); }
  const Piece* end() const { return items_.data() + count_; }

 private:
  std::array<Piece, 8> items_{};  // more than either layout has slots
  size_t count_ = 0;
};

// Splits the text after "://" into one piece per slot; a missing piece is
// nullopt. -3 when a group holds more ":" fields than it may.
int Split(std::string_view rest, const Layout& layout, Pieces* pieces) {
  pieces->clear();
  bool more = true;
  for (int count : layout.groups) {
    if (!more) {
      // The text ended in an earlier group, so each field of this one is missing, which is not the
      // same as present but empty.
      for (int i = 0; i < count; ++i) pieces->push_back(std::nullopt);
      continue;
    }
    size_t slash = rest.find('/');
    std::string_view group = rest.substr(0, slash);
    more = slash != std::string_view::npos;
    rest = more ? rest.substr(slash + 1) : std::string_view();
    for (int i = 0; i < count; ++i) {
      if (group.data() == nullptr) {
        pieces->push_back(std::nullopt);
        continue;
      }
      size_t colon = group.find(':');
      // The last field allowed may not hold another colon. In "a:b:c" with two fields, "a" is
      // taken first, then "b:c" still has a colon and the parse fails.
      if (i == count - 1 && colon != std::string_view::npos) return -3;
      pieces->push_back(group.substr(0, colon));
      group = colon == std::string_view::npos ? std::string_view()
                                              : group.substr(colon + 1);
    }
  }
  // The path is the rest as it stands, with its own slashes and colons. A trailing "/" after the
  // last group gives an empty path, no slash a missing one.
  pieces->push_back(more ? std::optional<std::string_view>(rest)
                         : std::nullopt);
  return 0;
}

int StoreInt(std::string_view piece, int32_t* out) {
  if (piece.empty()) {
    *out = 0;
    return 0;
  }
  if (piece == "*") {
    *out = kPocketWildcard;
    return 0;
  }
  // The longest int32_t, "-2147483648", has 11 characters. The piece is not NUL-terminated, so it
  // is copied into a zeroed buffer of 12 where strtol finds its end.
  if (piece.size() > 11) return -4;
  char digits[12] = {};
  std::memcpy(digits, piece.data(), piece.size());
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(digits, &end, 10);
  // strtol would skip a leading space and accept a plus sign, so both are refused here. For "x1"
  // it stops at once, `end` points at the "x", and the result is -3.
  if (*end != '\0' || digits[0] == ' ' || digits[0] == '+') return -3;
  // "99999999999" has 11 digits and passes the length check, so the range is tested here. ERANGE
  // covers platforms where long is no wider than int32_t.
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return -4;
  *out = static_cast<int32_t>(value);
  return 0;
}

int StoreText(std::string_view piece, char* out, size_t capacity) {
  // The capacity includes the NUL: a name field of 32 bytes takes 31 characters, and 32 give -4.
  if (piece.size() >= capacity) return -4;
  if (piece.find('\0') != std::string_view::npos) return -3;
  std::memcpy(out, piece.data(), piece.size());
  out[piece.size()] = '\0';
  return 0;
}

// Only a field that is exactly "*" is a wildcard; "a*" is an ordinary text.
bool IsWild(const char* text) { return std::strcmp(text, "*") == 0; }

// Builds the canonical text in place: it is rebuilt on every set and every
// standard form, several times per lookup, so it goes straight into the
// record's buffer rather than through a growing string.
class TextWriter {
 public:
  // `out` must have room for kPocketUriTextSize bytes, and the text is unterminated until End is
  // called.
  explicit TextWriter(char* out) : out_(out) {}

  void Scheme(std::string_view scheme) {
    Put(scheme.data(), scheme.size());
    Put("://", 3);
  }
  void Number(char separator, int32_t value) {
    // A separator of 0 writes none, for the number that directly follows "://".
    if (separator != 0) Put(&separator, 1);
    if (value == kPocketWildcard) {
      Put("*", 1);
      return;
    }
    char digits[12];  // any int32_t, sign and all
    // to_chars adds no NUL, so the length comes from the end pointer it returns.
    char* end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
    Put(digits, static_cast<size_t>(end - digits));
  }
  // `field` holds `capacity` bytes; a stored text ends inside its field.
  void Text(char separator, const char* field, size_t capacity) {
    Put(&separator, 1);
    Put(field, strnlen(field, capacity));
  }
  void End() { out_[length_] = '\0'; }

 private:
  // The fields are bounded, so the text always fits; the check keeps it so.
  void Put(const char* bytes, size_t size) {
    // The longest case is a meta text: 14 bytes of scheme, four numbers of up to 11, two names of
    // 32, a path of 360 and six separators, 488 in all against a limit of 1023.
    size = std::min(size, kTextLimit - length_);
    std::memcpy(out_ + length_, bytes, size);
    length_ += size;
  }

  static constexpr size_t kTextLimit = kPocketUriTextSize - 1;
  char* out_;
  size_t length_ = 0;
};

}  // namespace

// All zero is a valid empty record: the type is kPocketUriNone, the text is empty and nothing is
// due for a rebuild.
void pocket_uri_init(PocketUri* uri) {
  if (uri != nullptr) std::memset(uri, 0, sizeof(*uri));
}

// A null argument returns before the record is touched; from then on it is cleared first and
// filled last. `text` must not point into `uri` itself, because the clearing would empty it before
// it is read.
int pocket_uri_set(PocketUri* uri, const char* text) {
  if (uri == nullptr || text == nullptr) return -1;
  pocket_uri_init(uri);
  std::string_view whole(text);
  size_t mark = whole.find("://");
  if (mark == std::string_view::npos || mark >= kSchemeLimit) return -2;
  std::string_view scheme = whole.substr(0, mark);
  int type = kPocketUriNone;
  // The lengths are compared first because strncasecmp looks at no more than the given size and
  // would accept a mere prefix. Case is ignored here, and the canonical text uses the lower-case
  // constant.
  if (scheme.size() == kDataScheme.size() &&
      strncasecmp(scheme.data(), kDataScheme.data(), scheme.size()) == 0) {
    type = kPocketUriData;
  } else if (scheme.size() == kMetaScheme.size() &&
             strncasecmp(scheme.data(), kMetaScheme.data(), scheme.size()) ==
                 0) {
    type = kPocketUriMeta;
  } else {
    return -5;
  }
  const Layout& layout = type == kPocketUriData ? DataLayout() : MetaLayout();
  Pieces pieces;
  int rc = Split(whole.substr(mark + 3), layout, &pieces);
  if (rc != 0) return rc;
  bool query = false;
  for (const auto& piece : pieces) query = query || (piece && *piece == "*");
  // Both blocks are members of one union and start at the same address, so the offsets of either
  // layout count from here.
  auto* block = reinterpret_cast<char*>(&uri->data);
  for (size_t i = 0; i < layout.slots.size(); ++i) {
    std::string_view piece =
        pieces[i] ? *pieces[i] : (query ? std::string_view("*") : "");
    const Slot& slot = layout.slots[i];
    char* field = block + slot.offset;
    if (slot.kind == Field::kInt) {
      int32_t value = 0;
      rc = StoreInt(piece, &value);
      std::memcpy(field, &value, sizeof(value));
    } else {
      rc = StoreText(
          piece, field,
          slot.kind == Field::kPath ? kPocketPathSize : kPocketNameSize);
    }
    if (rc != 0) {
      // Slots before the failing one are already written, so the whole record is wiped again.
      pocket_uri_init(uri);
      return rc;
    }
  }
  uri->type = type;
  // Without this mark pocket_uri_sync would return at once and leave the text empty.
  uri->dirty = 1;
  pocket_uri_sync(uri);
  return 0;
}

// Compares the raw bytes of the block with zeros, so `size` counts as a field, and so do bytes
// behind a text's NUL. The larger data block serves as the zeros for both types.
int pocket_uri_is_null(const PocketUri* uri) {
  if (uri == nullptr) return 1;
  if (uri->type == kPocketUriNone) return 1;
  if (uri->type != kPocketUriData && uri->type != kPocketUriMeta) return -2;
  size_t size = uri->type == kPocketUriData ? sizeof(PocketDataBlock)
                                            : sizeof(PocketMetaBlock);
  static const PocketDataBlock kZeros{};
  static_assert(sizeof(kZeros) >= sizeof(PocketMetaBlock));
  return std::memcmp(&uri->data, &kZeros, size) == 0 ? 1 : 0;
}

// Neither pointer may be null, and `block` must not lie inside `uri`, which is cleared before the
// copy.
void pocket_uri_set_data(PocketUri* uri, const PocketDataBlock* block) {
  pocket_uri_init(uri);
  uri->type = kPocketUriData;
  uri->data = *block;
  // A stored block is outside input: its texts end inside their fields.
  uri->data.part1[kPocketNameSize - 1] = '\0';
  uri->data.part2[kPocketNameSize - 1] = '\0';
  uri->data.part3[kPocketNameSize - 1] = '\0';
  uri->data.part4[kPocketNameSize - 1] = '\0';
  uri->data.path[kPocketPathSize - 1] = '\0';
  uri->dirty = 1;
  pocket_uri_sync(uri);
}

// The same conditions hold as for pocket_uri_set_data; only the three text fields of the meta
// block need an end put to them.
void pocket_uri_set_meta(PocketUri* uri, const PocketMetaBlock* block) {
  pocket_uri_init(uri);
  uri->type = kPocketUriMeta;
  uri->meta = *block;
  uri->meta.lib_name[kPocketNameSize - 1] = '\0';
  uri->meta.meta_name[kPocketNameSize - 1] = '\0';
  uri->meta.path[kPocketPathSize - 1] = '\0';
  uri->dirty = 1;
  pocket_uri_sync(uri);
}

void pocket_uri_std_i(PocketUri* uri, const PocketUri* source) {
  if (uri == nullptr) return;
  // The copy takes `dirty` along with the text, so a source with a pending change is respelled in
  // `uri` while the source itself stays as it was.
  if (source != nullptr && source != uri) *uri = *source;
  if (uri->type == kPocketUriData) {
    // A data URI's text never shows its path, so a text in step with the
    // fields stays so: a lookup of a standard form spells nothing again.
    std::memset(uri->data.path, 0, sizeof(uri->data.path));
  } else {
    if (uri->type == kPocketUriMeta) {
      std::memset(uri->meta.path, 0, sizeof(uri->meta.path));
      std::memset(uri->meta.meta_name, 0, sizeof(uri->meta.meta_name));
      uri->meta.meta_version = 0;
    }
    uri->dirty = 1;
  }
  pocket_uri_sync(uri);
}

namespace {

// The canonical text of a data block whose texts are read no further than
// `name_limit` bytes of each field.
void WriteDataText(const PocketDataBlock& d, size_t name_limit,
                   TextWriter* text) {
  text->Scheme(kDataScheme);
  text->Number(0, d.bid);
  text->Text('/', d.part1, name_limit);
  text->Text(':', d.part2, name_limit);
  text->Text('/', d.part3, name_limit);
  text->Text('/', d.part4, name_limit);
}

}  // namespace

// Spells the block into a stack buffer with the same WriteDataText that pocket_uri_sync uses, so a
// change of the spelling reaches both.
bool pocket_uri_data_text_is(const PocketDataBlock* block, const char* text) {
  char built[kPocketUriTextSize];
  TextWriter writer(built);
  // As pocket_uri_set_data would take the block: each text ends at the last
  // byte of its field at the latest.
  WriteDataText(*block, kPocketNameSize - 1, &writer);
  writer.End();
  // The comparison is exact and case-sensitive, so `text` must already be canonical.
  return std::strcmp(built, text) == 0;
}

// Does nothing unless `dirty` is set, which makes repeated calls cheap and obliges whoever writes
// a field to set it.
void pocket_uri_sync(PocketUri* uri) {
  if (uri == nullptr || !uri->dirty) return;
  TextWriter text(uri->text);
  if (uri->type == kPocketUriData) {
    WriteDataText(uri->data, kPocketNameSize, &text);
  } else if (uri->type == kPocketUriMeta) {
    const PocketMetaBlock& m = uri->meta;
    text.Scheme(kMetaScheme);
    text.Number(0, m.bid);
    text.Text('/', m.lib_name, sizeof(m.lib_name));
    text.Number(':', m.lib_version);
    text.Number(':', m.lib_build);
    text.Text('/', m.meta_name, sizeof(m.meta_name));
    text.Number(':', m.meta_version);
    text.Text('/', m.path, sizeof(m.path));
  }
  // A record that is neither data nor meta has written nothing by now, so its text becomes empty.
  text.End();
  uri->dirty = 0;
}

// The result points into the record and changes with it.
const char* pocket_uri_text(PocketUri* uri) {
  if (uri == nullptr) return "";
  pocket_uri_sync(uri);
  return uri->text;
}

namespace {

// The component's field: an integer or a text, or neither.
struct Component {
  // At most one of the two is set, and both null means that there is no such component.
  const int32_t* number = nullptr;
  const char* text = nullptr;
};

// Component 0 hands out the text as it stands, stale if `dirty` is set. The path, meta_name and
// meta_version have no number here because they don't name the object.
Component ComponentOf(const PocketUri* uri, int component) {
  if (uri == nullptr) return {};
  if (uri->type == kPocketUriData) {
    const PocketDataBlock& d = uri->data;
    switch (component) {
      case 0:
        return {nullptr, uri->text};
      case 1:
        return {&d.bid, nullptr};
      case 2:
        return {nullptr, d.part1};
      case 3:
        return {nullptr, d.part2};
      case 4:
        return {nullptr, d.part3};
      case 5:
        return {nullptr, d.part4};
      default:
        return {};
    }
  }
  if (uri->type == kPocketUriMeta) {
    const PocketMetaBlock& m = uri->meta;
    switch (component) {
      case 0:
        return {nullptr, uri->text};
      case 1:
        return {&m.bid, nullptr};
      case 2:
        return {nullptr, m.lib_name};
      case 3:
        return {&m.lib_version, nullptr};
      case 4:
        return {&m.lib_build, nullptr};
      default:
        return {};
    }
  }
  return {};
}

// Used only after component 0 was found to exist, so the type is data or meta here.
int LastComponent(const PocketUri* uri) {
  return uri->type == kPocketUriData ? 5 : 4;
}

}  // namespace

char pocket_hash_type(const PocketUri* uri, int component) {
  Component c = ComponentOf(uri, component);
  if (c.number == nullptr && c.text == nullptr) return 'X';
  if (component == 0) {
    // The answer for the whole text comes from its fields, so it holds even while the text is
    // stale. A "*" in the path is not seen.
    for (int i = 1; i <= LastComponent(uri); ++i) {
      if (pocket_hash_type(uri, i) != 'V') return '*';
    }
    return 'V';
  }
  if (c.number != nullptr) return *c.number == kPocketWildcard ? '*' : 'V';
  return IsWild(c.text) ? '*' : 'V';
}

bool pocket_uri_is_query(const PocketUri* uri) {
  return pocket_hash_type(uri, 0) == '*';
}

// Points into the record, or is null for a missing component.
const void* pocket_hash_ptr(const PocketUri* uri, int component) {
  Component c = ComponentOf(uri, component);
  if (c.number != nullptr) return c.number;
  return c.text;
}

// A missing component gives 0 just as a text does; pocket_hash_type tells them apart.
size_t pocket_hash_size(const PocketUri* uri, int component) {
  return ComponentOf(uri, component).number != nullptr ? 4 : 0;
}

int pocket_hash_cmp(const PocketUri* a, const PocketUri* b, int component) {
  if (a == nullptr || b == nullptr || a->type != b->type) return 1;
  Component x = ComponentOf(a, component);
  Component y = ComponentOf(b, component);
  // Equal types make component numbers mean the same field in both records, so `y` has a number
  // whenever `x` has one. Wildcards get no special treatment: "*" against 1 gives 3.
  if (x.number != nullptr) return *x.number == *y.number ? 0 : 3;
  if (x.text != nullptr) return std::strcmp(x.text, y.text) == 0 ? 0 : 4;
  return 2;
}

int pocket_metalib_cmp(const PocketUri* a, const PocketUri* b) {
  if (a == nullptr || b == nullptr || a->type != kPocketUriMeta ||
      b->type != kPocketUriMeta) {
    return 1;
  }
  // Component 0 is left out because its text also holds the meta name, meta version and path,
  // which may differ within one library. The first difference decides the result.
  for (int component = 1; component <= 4; ++component) {
    int rc = pocket_hash_cmp(a, b, component);
    if (rc != 0) return rc;
  }
  return 0;
}
