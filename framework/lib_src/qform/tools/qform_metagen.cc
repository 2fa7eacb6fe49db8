// Build-time tool: reads a type description (.qfd) and writes a metadata
// library image (as a C++ byte array with its accessor) and a header with the
// C layouts of its records, their macros and size checks.
//
//   qform_metagen DESCRIPTION OUT_HEADER OUT_SOURCE HEADER_INCLUDE_PATH
//
// Description lines ("#" starts a comment):
//   library NAME BASE_VERSION CURRENT_VERSION
//   macro NAME VALUE
//   macrosgroup NAME MACRO...
//   struct|union NAME [version=V] [sizeinfo=WIDTH|ENTRY]
//                     [versionindicator=ENTRY] [minver=V] [pack=N]
//     entry NAME TYPE [count=N] [refer=ENTRY] [version=V] [default=VALUE]
//                     [size=N] [sizeinfo=WIDTH|PATH] [select=PATH] [id=N[-M]]
//                     [bindmacrosgroup=GROUP] [notransfer]
//   end
// Numbers may be macro names. A PATH names an entry of the record or of a
// struct inside it ("Head.BodyLen"); it must lie at a fixed network offset.
// pack=N aligns the entries of a record to at most N bytes, as the compiler's
// "#pragma pack(N)" does, for records that travel or sit in files packed.
// A union's branches go in ascending id order; only its last branch may
// span ids of the others, and is then taken for the ids they leave.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/lib_src/qform/qform_image.h"

namespace {

namespace img = qform_image;

struct TypeInfo {
  uint32_t code;
  uint32_t width;
  bool is_signed;
  const char* c_type;
};

const std::map<std::string, TypeInfo>& SimpleTypes() {
  static const std::map<std::string, TypeInfo> types = {
      {"tinyint", {2, 1, true, "int8_t"}},
      {"int8", {2, 1, true, "int8_t"}},
      {"char", {2, 1, true, "char"}},
      {"tinyuint", {3, 1, false, "uint8_t"}},
      {"uint8", {3, 1, false, "uint8_t"}},
      {"uchar", {3, 1, false, "uint8_t"}},
      {"byte", {3, 1, false, "uint8_t"}},
      {"smallint", {5, 2, true, "int16_t"}},
      {"int16", {5, 2, true, "int16_t"}},
      {"short", {5, 2, true, "int16_t"}},
      {"smalluint", {6, 2, false, "uint16_t"}},
      {"uint16", {6, 2, false, "uint16_t"}},
      {"ushort", {6, 2, false, "uint16_t"}},
      {"int", {7, 4, true, "int32_t"}},
      {"int32", {7, 4, true, "int32_t"}},
      {"uint", {8, 4, false, "uint32_t"}},
      {"uint32", {8, 4, false, "uint32_t"}},
      {"long", {9, 4, true, "int32_t"}},
      {"ulong", {10, 4, false, "uint32_t"}},
      {"bigint", {11, 8, true, "int64_t"}},
      {"int64", {11, 8, true, "int64_t"}},
      {"longlong", {11, 8, true, "int64_t"}},
      {"biguint", {12, 8, false, "uint64_t"}},
      {"uint64", {12, 8, false, "uint64_t"}},
      {"ulonglong", {12, 8, false, "uint64_t"}},
      {"date", {13, 4, false, "QFormDate"}},
      {"time", {14, 4, false, "QFormTime"}},
      {"datetime", {15, 8, false, "QFormDateTime"}},
      {"money", {16, 4, true, "int32_t"}},
      {"float", {17, 4, false, "float"}},
      {"decimal", {17, 4, false, "float"}},
      {"double", {18, 8, false, "double"}},
      {"ip", {19, 4, false, "uint32_t"}},
      {"wchar", {20, 2, false, "char16_t"}},
      {"string", {21, 1, false, "char"}},
      {"wstring", {22, 2, false, "char16_t"}},
      {"void", {23, 1, false, "uint8_t"}},
  };
  return types;
}

struct EntryDef {
  std::string name;
  std::string type_name;
  std::map<std::string, std::string> attrs;
  bool notransfer = false;
  int line = 0;
  // Derived.
  img::Entry e{};
  int meta_index = -1;
  uint32_t align = 1;
  const char* c_type = "";
  bool is_signed = false;
  std::string default_bytes;
};

struct MetaDef {
  std::string name;
  bool is_union = false;
  std::map<std::string, std::string> attrs;
  std::vector<EntryDef> entries;
  int line = 0;
  img::Meta m{};
  uint32_t offset = 0;  // in the image area
};

struct Description {
  std::string library;
  int base_version = 0;
  int current_version = 0;
  std::vector<std::pair<std::string, int32_t>> macros;
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  std::vector<MetaDef> metas;
};

std::string g_file;

[[noreturn]] void Die(int line, const std::string& message) {
  std::cerr << g_file << ":" << line << ": " << message << "\n";
  std::exit(1);
}

class Generator {
 public:
  explicit Generator(Description d) : d_(std::move(d)) {}

  int64_t Number(const std::string& text, int line) const {
    for (const auto& [name, value] : d_.macros) {
      if (name == text) return value;
    }
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0') Die(line, "not a number: " + text);
    return v;
  }

  int MetaIndex(const std::string& name) const {
    for (size_t i = 0; i < d_.metas.size(); ++i) {
      if (d_.metas[i].name == name) return static_cast<int>(i);
    }
    return -1;
  }

  int GroupIndex(const std::string& name) const {
    for (size_t i = 0; i < d_.groups.size(); ++i) {
      if (d_.groups[i].first == name) return static_cast<int>(i);
    }
    return -1;
  }

  // Network bytes of a record when they never vary.
  std::optional<uint32_t> FixedNetSize(const MetaDef& meta) const {
    if (meta.is_union) return std::nullopt;
    uint32_t total =
        meta.m.sizeinfo.kind == img::kPrefix ? meta.m.sizeinfo.width : 0;
    for (const EntryDef& entry : meta.entries) {
      auto size = FixedEntrySize(entry);
      if (!size) return std::nullopt;
      total += *size;
    }
    return total;
  }

  std::optional<uint32_t> FixedEntrySize(const EntryDef& entry) const {
    const img::Entry& e = entry.e;
    if (e.refer_width != 0 || e.type == 21 || e.type == 22 || e.type == 0) {
      return std::nullopt;
    }
    if (e.type == 1) {
      const MetaDef& member = d_.metas[entry.meta_index];
      if (member.m.sizeinfo.kind == img::kNoSizeinfo &&
          e.sizeinfo.kind == img::kPrefix) {
        return std::nullopt;
      }
      auto size = FixedNetSize(member);
      if (!size) return std::nullopt;
      return *size * e.count;
    }
    return e.net_unit * e.count;
  }

  struct Field {
    uint32_t host_offset = 0;
    uint32_t net_offset = 0;
    uint32_t width = 0;
    bool is_signed = false;
  };

  // An entry (or a path into nested structs) at a fixed network offset.
  // Only length fields and version indicators need the network offset; a
  // refer or select field is read from the host record.
  Field Resolve(const MetaDef& meta, const std::string& path, size_t before,
                int line, bool need_net = true) const {
    std::string head = path.substr(0, path.find('.'));
    uint32_t net = 0;
    for (size_t i = 0; i < std::min(before, meta.entries.size()); ++i) {
      const EntryDef& entry = meta.entries[i];
      if (entry.name == head) {
        Field f;
        if (head.size() == path.size()) {
          if (entry.e.type <= 1 || entry.e.type >= 21) {
            Die(line, path + " is not a number field");
          }
          f.width = entry.e.host_unit;
          f.is_signed = entry.is_signed;
        } else {
          if (entry.e.type != 1) Die(line, head + " is not a struct");
          const MetaDef& member = d_.metas[entry.meta_index];
          f = Resolve(member, path.substr(head.size() + 1),
                      member.entries.size(), line, need_net);
        }
        f.host_offset += entry.e.host_offset;
        f.net_offset += net;
        return f;
      }
      auto size = FixedEntrySize(entry);
      if (!size && need_net) Die(line, path + " has no fixed network offset");
      net += size.value_or(0);
    }
    Die(line, "no earlier entry " + path + " in " + meta.name);
  }

  // The last branch of a union may span the ids of the others: a lookup
  // tries them first, so it is the branch for the ids they leave. Only the
  // linear lookup (15 branches at most) keeps that order, and the lookup's
  // first guess, the branch at position id - first id, must not pick it for
  // an id that an earlier branch holds.
  bool IsFallback(const MetaDef& meta, size_t i) const {
    const size_t n = meta.entries.size();
    if (!meta.is_union || i + 1 != n || n > 15) return false;
    int64_t guessed =
        int64_t{meta.entries[0].e.minid} + static_cast<int64_t>(i);
    if (meta.entries[i].e.minid != guessed) return true;
    for (size_t k = 0; k < i; ++k) {
      const img::Entry& other = meta.entries[k].e;
      if (other.minid <= guessed && guessed <= other.maxid) return false;
    }
    return true;
  }

  void Layout(MetaDef& meta) {
    img::Meta& m = meta.m;
    m.kind = meta.is_union ? 0 : 1;
    m.base_version =
        meta.attrs.count("version")
            ? static_cast<int32_t>(Number(meta.attrs["version"], meta.line))
            : d_.base_version;
    m.current_version = m.base_version;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t align = 1;
    uint64_t max_net = 0;
    uint32_t pack = 0;
    if (meta.attrs.count("pack")) {
      int64_t n = Number(meta.attrs["pack"], meta.line);
      if (n != 1 && n != 2 && n != 4 && n != 8) {
        Die(meta.line, "pack is 1, 2, 4 or 8");
      }
      pack = static_cast<uint32_t>(n);
    }
    for (size_t i = 0; i < meta.entries.size(); ++i) {
      EntryDef& entry = meta.entries[i];
      img::Entry& e = entry.e;
      auto attr = [&](const char* key) -> const std::string* {
        auto it = entry.attrs.find(key);
        return it == entry.attrs.end() ? nullptr : &it->second;
      };
      e.minid = 0;
      e.maxid = -1;
      e.refer_width = 0;
      e.select_width = 0;
      e.default_value = img::kNone;
      e.meta = img::kNone;
      e.group = img::kNone;
      e.flags = entry.notransfer ? static_cast<uint32_t>(img::kNoTransfer) : 0u;
      e.version =
          attr("version")
              ? static_cast<int32_t>(Number(*attr("version"), entry.line))
              : m.base_version;
      e.count = attr("count")
                    ? static_cast<uint32_t>(Number(*attr("count"), entry.line))
                    : 1;
      auto simple = SimpleTypes().find(entry.type_name);
      if (simple != SimpleTypes().end()) {
        e.type = simple->second.code;
        entry.c_type = simple->second.c_type;
        entry.is_signed = simple->second.is_signed;
        e.host_unit = simple->second.width;
        entry.align = e.type == 15 || e.type == 13 || e.type == 14
                          ? 2
                          : simple->second.width;
        if (e.type == 21 || e.type == 22) {
          if (!attr("size")) Die(entry.line, entry.name + " needs a size");
          e.size = static_cast<uint32_t>(Number(*attr("size"), entry.line));
          if (e.type == 22 && e.size % 2 != 0) {
            Die(entry.line, "a wstring size counts bytes of 16-bit units");
          }
          e.host_unit = e.size;
          e.sizeinfo.kind = img::kPrefix;
          e.sizeinfo.width =
              attr("sizeinfo")
                  ? static_cast<uint32_t>(Number(*attr("sizeinfo"), entry.line))
                  : 4;
        }
        e.net_unit = e.host_unit;
      } else {
        entry.meta_index = MetaIndex(entry.type_name);
        if (entry.meta_index < 0)
          Die(entry.line, "unknown type " + entry.type_name);
        const MetaDef& member = d_.metas[entry.meta_index];
        e.type = member.is_union ? 0 : 1;
        e.host_unit = member.m.host_size;
        e.net_unit = member.m.max_net_size;
        entry.align = member.m.align;
        m.current_version =
            std::max(m.current_version, member.m.current_version);
        if (member.is_union) {
          if (!attr("select")) Die(entry.line, entry.name + " needs a select");
          Field f = Resolve(meta, *attr("select"), i, entry.line, false);
          e.select_width = f.width;
          e.select_offset = f.host_offset;
        }
        if (const std::string* si = attr("sizeinfo")) {
          if (std::isdigit(static_cast<unsigned char>((*si)[0]))) {
            e.sizeinfo.kind = img::kPrefix;
            e.sizeinfo.width = static_cast<uint32_t>(Number(*si, entry.line));
          } else {
            Field f = Resolve(meta, *si, i, entry.line);
            e.sizeinfo.kind = img::kParentField;
            e.sizeinfo.width = f.width;
            e.sizeinfo.net_offset = f.net_offset;
          }
        }
      }
      if (e.sizeinfo.kind != img::kNoSizeinfo && e.sizeinfo.width != 1 &&
          e.sizeinfo.width != 2 && e.sizeinfo.width != 4 &&
          e.sizeinfo.width != 8) {
        Die(entry.line, "a sizeinfo is 1, 2, 4 or 8 bytes wide");
      }
      m.current_version = std::max(m.current_version, e.version);
      if (const std::string* refer = attr("refer")) {
        Field f = Resolve(meta, *refer, i, entry.line, false);
        e.refer_width = f.width;
        e.refer_offset = f.host_offset;
        e.refer_signed = f.is_signed ? 1 : 0;
      }
      if (const std::string* id = attr("id")) {
        size_t dash = id->find('-', 1);
        e.minid = static_cast<int32_t>(Number(id->substr(0, dash), entry.line));
        e.maxid = dash == std::string::npos
                      ? e.minid
                      : static_cast<int32_t>(
                            Number(id->substr(dash + 1), entry.line));
        if (i > 0 && e.minid <= meta.entries[i - 1].e.maxid &&
            !IsFallback(meta, i)) {
          Die(entry.line, "union branches go in ascending id order");
        }
      } else if (meta.is_union) {
        Die(entry.line, "a union branch needs an id");
      }
      if (const std::string* group = attr("bindmacrosgroup")) {
        int g = GroupIndex(*group);
        if (g < 0) Die(entry.line, "unknown macros group " + *group);
        e.group = static_cast<uint32_t>(g);
      }
      if (const std::string* value = attr("default")) {
        if (e.type == 21) {
          entry.default_bytes = *value;
          entry.default_bytes.push_back('\0');
          if (entry.default_bytes.size() > e.size) {
            Die(entry.line, "default longer than the string");
          }
        } else if (e.type >= 2 && e.type <= 12) {
          int64_t v = Number(*value, entry.line);
          entry.default_bytes.assign(reinterpret_cast<const char*>(&v),
                                     e.host_unit);
        } else if (e.type == 17 || e.type == 18) {
          double d = std::strtod(value->c_str(), nullptr);
          float f = static_cast<float>(d);
          entry.default_bytes =
              e.type == 17 ? std::string(reinterpret_cast<const char*>(&f), 4)
                           : std::string(reinterpret_cast<const char*>(&d), 8);
        } else {
          Die(entry.line, "no default for this type");
        }
      }
      if (pack != 0) entry.align = std::min(entry.align, pack);
      align = std::max(align, entry.align);
      uint32_t bytes = e.host_unit * e.count;
      if (meta.is_union) {
        e.host_offset = 0;
        size = std::max(size, bytes);
      } else {
        offset = (offset + entry.align - 1) / entry.align * entry.align;
        e.host_offset = offset;
        offset += bytes;
        size = offset;
      }
      uint64_t net_element = e.net_unit;
      if (e.type == 21 || e.type == 22) {
        net_element = e.sizeinfo.width + e.size;
      } else if (e.type <= 1 && e.sizeinfo.kind == img::kPrefix &&
                 d_.metas[entry.meta_index].m.sizeinfo.kind ==
                     img::kNoSizeinfo) {
        net_element += e.sizeinfo.width;
      }
      uint64_t net = net_element * e.count;
      max_net = meta.is_union ? std::max(max_net, net) : max_net + net;
    }
    m.align = align;
    m.host_size = (size + align - 1) / align * align;
    m.entry_count = static_cast<uint32_t>(meta.entries.size());
    if (const std::string* si =
            meta.attrs.count("sizeinfo") ? &meta.attrs["sizeinfo"] : nullptr) {
      if (std::isdigit(static_cast<unsigned char>((*si)[0]))) {
        m.sizeinfo.kind = img::kPrefix;
        m.sizeinfo.width = static_cast<uint32_t>(Number(*si, meta.line));
        max_net += m.sizeinfo.width;
      } else {
        Field f = Resolve(meta, *si, meta.entries.size(), meta.line);
        m.sizeinfo.kind = img::kOwnField;
        m.sizeinfo.width = f.width;
        m.sizeinfo.net_offset = f.net_offset;
      }
    }
    if (meta.attrs.count("versionindicator")) {
      Field f = Resolve(meta, meta.attrs["versionindicator"],
                        meta.entries.size(), meta.line);
      m.vi_width = f.width;
      m.vi_host_offset = f.host_offset;
      m.vi_net_offset = f.net_offset;
      m.vi_min_version =
          meta.attrs.count("minver")
              ? static_cast<int32_t>(Number(meta.attrs["minver"], meta.line))
              : m.base_version;
    }
    if (max_net > 0xFFFFFFFFu) Die(meta.line, "record too large");
    m.max_net_size = static_cast<uint32_t>(max_net);
  }

  std::vector<char> BuildImage() {
    for (MetaDef& meta : d_.metas) Layout(meta);
    std::string strings(1, '\0');
    auto intern = [&](const std::string& s) {
      uint32_t at = static_cast<uint32_t>(strings.size());
      strings += s;
      strings.push_back('\0');
      return at;
    };
    auto align4 = [](uint32_t v) { return (v + 7) / 8 * 8; };
    uint32_t at = 0;
    const uint32_t macro_table = at;
    at = align4(at + sizeof(img::Macro) * d_.macros.size());
    const uint32_t group_table = at;
    at = align4(at + sizeof(img::Group) * d_.groups.size());
    std::vector<uint32_t> group_members;
    for (const auto& g : d_.groups) {
      group_members.push_back(at);
      at = align4(at + 4 * g.second.size());
    }
    for (MetaDef& meta : d_.metas) {
      meta.offset = at;
      at = align4(at + sizeof(img::Meta) +
                  sizeof(img::Entry) * meta.entries.size());
    }
    const uint32_t position_index = at;
    at = align4(at + 4 * d_.metas.size());
    const uint32_t name_index = at;
    at = align4(at + 4 * d_.metas.size());
    const uint32_t string_area = at;

    std::vector<char> area(at);
    auto put = [&](uint32_t offset, const void* data, size_t size) {
      std::memcpy(area.data() + offset, data, size);
    };
    for (size_t i = 0; i < d_.macros.size(); ++i) {
      img::Macro macro{intern(d_.macros[i].first), d_.macros[i].second};
      put(macro_table + i * sizeof(macro), &macro, sizeof(macro));
    }
    for (size_t i = 0; i < d_.groups.size(); ++i) {
      const auto& [name, members] = d_.groups[i];
      std::vector<uint32_t> indexes;
      for (const std::string& member : members) {
        auto it =
            std::find_if(d_.macros.begin(), d_.macros.end(),
                         [&](const auto& m) { return m.first == member; });
        if (it == d_.macros.end()) Die(0, "unknown macro " + member);
        indexes.push_back(static_cast<uint32_t>(it - d_.macros.begin()));
      }
      std::sort(indexes.begin(), indexes.end(), [&](uint32_t a, uint32_t b) {
        return d_.macros[a].second < d_.macros[b].second;
      });
      img::Group group{intern(name), static_cast<uint32_t>(indexes.size()),
                       group_members[i]};
      put(group_table + i * sizeof(group), &group, sizeof(group));
      put(group_members[i], indexes.data(), 4 * indexes.size());
    }
    for (MetaDef& meta : d_.metas) {
      meta.m.self = meta.offset;
      meta.m.name = intern(meta.name);
      meta.m.entries = meta.offset + sizeof(img::Meta);
      put(meta.offset, &meta.m, sizeof(meta.m));
      for (size_t i = 0; i < meta.entries.size(); ++i) {
        EntryDef& entry = meta.entries[i];
        entry.e.self =
            meta.m.entries + static_cast<uint32_t>(i * sizeof(img::Entry));
        entry.e.name = intern(entry.name);
        if (entry.meta_index >= 0) {
          entry.e.meta = d_.metas[entry.meta_index].offset;
        }
        if (!entry.default_bytes.empty()) {
          entry.e.default_value = intern(entry.default_bytes);
          entry.e.default_size =
              static_cast<uint32_t>(entry.default_bytes.size());
        }
        put(entry.e.self, &entry.e, sizeof(entry.e));
      }
    }
    std::vector<uint32_t> order;
    for (const MetaDef& meta : d_.metas) order.push_back(meta.offset);
    put(position_index, order.data(), 4 * order.size());
    std::vector<size_t> by_name(d_.metas.size());
    for (size_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
    std::sort(by_name.begin(), by_name.end(), [&](size_t a, size_t b) {
      return d_.metas[a].name < d_.metas[b].name;
    });
    for (size_t i = 0; i < by_name.size(); ++i) {
      order[i] = d_.metas[by_name[i]].offset;
    }
    put(name_index, order.data(), 4 * order.size());
    area.insert(area.end(), strings.begin(), strings.end());

    img::Header header{};
    header.magic = img::kMagic;
    header.build = img::kBuild;
    header.pointer_width = img::kPointerWidth;
    header.total_size = static_cast<uint32_t>(sizeof(header) + area.size());
    uint32_t hash = 2166136261u;
    for (char c : area) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    header.checksum = hash;
    header.meta_count = header.meta_capacity =
        static_cast<uint32_t>(d_.metas.size());
    header.macro_count = header.macro_capacity =
        static_cast<uint32_t>(d_.macros.size());
    header.group_count = static_cast<uint32_t>(d_.groups.size());
    header.macro_table = macro_table;
    header.group_table = group_table;
    header.position_index = position_index;
    header.name_index = name_index;
    header.string_area = string_area;
    if (d_.library.size() >= sizeof(header.name))
      Die(0, "library name too long");
    std::strcpy(header.name, d_.library.c_str());
    std::vector<char> image(sizeof(header));
    std::memcpy(image.data(), &header, sizeof(header));
    image.insert(image.end(), area.begin(), area.end());
    return image;
  }

  std::string Header(const std::string& guard) const {
    std::ostringstream out;
    out << "// Generated by qform_metagen from " << g_file
        << "; do not edit.\n#ifndef " << guard << "\n#define " << guard
        << "\n\n#include <cstddef>\n#include <cstdint>\n\n"
        << "#include \"framework/lib_src/qform/qform.h\"\n\n";
    for (const auto& [name, value] : d_.macros) {
      out << "inline constexpr int32_t " << name << " = " << value << ";\n";
    }
    out << "\n";
    for (const MetaDef& meta : d_.metas) {
      auto pack = meta.attrs.find("pack");
      if (pack != meta.attrs.end()) {
        out << "#pragma pack(push, " << Number(pack->second, meta.line)
            << ")\n";
      }
      out << (meta.is_union ? "union " : "struct ") << meta.name << " {\n";
      for (const EntryDef& entry : meta.entries) {
        const img::Entry& e = entry.e;
        // A member may carry its type's name: name the type qualified.
        std::string type = entry.meta_index >= 0
                               ? std::string(d_.metas[entry.meta_index].is_union
                                                 ? "union ::"
                                                 : "struct ::") +
                                     d_.metas[entry.meta_index].name
                               : entry.c_type;
        out << "  " << type << " " << entry.name;
        if (e.count > 1) out << "[" << e.count << "]";
        if (e.type == 21) out << "[" << e.size << "]";
        if (e.type == 22) out << "[" << e.size / 2 << "]";
        out << ";\n";
      }
      out << "};\n";
      if (pack != meta.attrs.end()) out << "#pragma pack(pop)\n";
      out << "static_assert(sizeof(" << meta.name << ") == " << meta.m.host_size
          << ");\n";
      for (const EntryDef& entry : meta.entries) {
        out << "static_assert(offsetof(" << meta.name << ", " << entry.name
            << ") == " << entry.e.host_offset << ");\n";
      }
      out << "\n";
    }
    out << "// The metadata library \"" << d_.library
        << "\".\nconst QFormMetaLib* " << d_.library
        << "_metalib();\n\n#endif  // " << guard << "\n";
    return out.str();
  }

  std::string Source(const std::vector<char>& image,
                     const std::string& include) const {
    std::ostringstream out;
    out << "// Generated by qform_metagen from " << g_file
        << "; do not edit.\n#include \"" << include << "\"\n\nnamespace {\n\n"
        << "alignas(8) const unsigned char kImage[" << image.size() << "] = {";
    for (size_t i = 0; i < image.size(); ++i) {
      if (i % 16 == 0) out << "\n   ";
      out << " " << static_cast<unsigned>(static_cast<uint8_t>(image[i]))
          << ",";
    }
    out << "\n};\n\n}  // namespace\n\nconst QFormMetaLib* " << d_.library
        << "_metalib() {\n  return reinterpret_cast<const QFormMetaLib*>("
           "kImage);\n}\n";
    return out.str();
  }

 private:
  Description d_;
};

std::map<std::string, std::string> Attributes(std::istringstream& words,
                                              bool* notransfer) {
  std::map<std::string, std::string> attrs;
  std::string word;
  while (words >> word) {
    size_t eq = word.find('=');
    if (eq == std::string::npos) {
      if (word == "notransfer" && notransfer != nullptr) {
        *notransfer = true;
        continue;
      }
      attrs[word] = "";
    } else {
      attrs[word.substr(0, eq)] = word.substr(eq + 1);
    }
  }
  return attrs;
}

Description Parse(std::istream& in) {
  Description d;
  std::string line;
  int number = 0;
  MetaDef* open = nullptr;
  while (std::getline(in, line)) {
    ++number;
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string keyword;
    if (!(words >> keyword)) continue;
    if (keyword == "library") {
      words >> d.library >> d.base_version >> d.current_version;
    } else if (keyword == "macro") {
      std::string name;
      long long value = 0;
      if (!(words >> name >> value)) Die(number, "macro NAME VALUE");
      d.macros.emplace_back(name, static_cast<int32_t>(value));
    } else if (keyword == "macrosgroup") {
      std::string name, member;
      words >> name;
      std::vector<std::string> members;
      while (words >> member) members.push_back(member);
      d.groups.emplace_back(name, members);
    } else if (keyword == "struct" || keyword == "union") {
      if (open != nullptr) Die(number, "missing end");
      d.metas.emplace_back();
      open = &d.metas.back();
      open->is_union = keyword == "union";
      open->line = number;
      words >> open->name;
      open->attrs = Attributes(words, nullptr);
    } else if (keyword == "entry") {
      if (open == nullptr) Die(number, "entry outside a struct or union");
      EntryDef entry;
      entry.line = number;
      if (!(words >> entry.name >> entry.type_name)) {
        Die(number, "entry NAME TYPE");
      }
      entry.attrs = Attributes(words, &entry.notransfer);
      open->entries.push_back(entry);
    } else if (keyword == "end") {
      if (open == nullptr) Die(number, "end without struct or union");
      open = nullptr;
    } else {
      Die(number, "unknown keyword " + keyword);
    }
  }
  if (open != nullptr) Die(number, "missing end");
  if (d.library.empty()) Die(0, "no library line");
  return d;
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) {
    std::cerr << "cannot write " << path << "\n";
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << "Usage: qform_metagen DESCRIPTION OUT_HEADER OUT_SOURCE "
                   "HEADER_INCLUDE_PATH\n"
                   "Writes the C++ header and source of the form "
                   "descriptions in DESCRIPTION.\n"
                   "Exit status: 0 written, 1 unreadable or unwritable, 2 "
                   "bad command line or description.\n";
      return 0;
    }
    if (arg.rfind("--", 0) == 0) {
      std::cerr << "qform_metagen: unknown argument " << arg
                << " (see --help)\n";
      return 2;
    }
  }
  if (argc != 5) {
    std::cerr << "usage: qform_metagen DESCRIPTION OUT_HEADER OUT_SOURCE "
                 "HEADER_INCLUDE_PATH\n";
    return 2;
  }
  g_file = argv[1];
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  Generator generator(Parse(in));
  std::vector<char> image = generator.BuildImage();
  std::string guard = argv[4];
  for (char& c : guard) {
    c = std::isalnum(static_cast<unsigned char>(c))
            ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
            : '_';
  }
  Write(argv[2], generator.Header("VELK_GENERATED_" + guard + "_"));
  Write(argv[3], generator.Source(image, argv[4]));
  return 0;
}
