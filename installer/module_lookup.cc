/*
 * Finds modules and exports by reading the loader's image list and the ELF structures mapped in
 * memory, and calls code by bare address through libffi. An export lookup goes from a module's
 * base to its dynamic section, from there to the symbol table, and then through the symbols one by
 * one. Loading builds on this: LoadLibraryDynamic finds dlopen in libc that way and calls it with
 * an argument array, and ResolveApi looks up an export in the result. The lookups answer 0 on
 * failure and take a base of 0 as no module, so they can be chained.
 */
#include "installer/module_lookup.h"

#include <dlfcn.h>
#include <elf.h>
#include <ffi.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/loaded_images.h"

namespace setup {
namespace {

constexpr size_t kMaxCallWords = 128;

// A distance of 32 separates the two cases of an ASCII letter ('L' is 76, 'l' is 108), but the
// rule is not limited to letters: '[' (91) also matches '{' (123).
bool CharactersMatch(unsigned char a, unsigned char b) {
  return a == b || (a > b ? a - b : b - a) == 32;
}

bool BaseNameMatches(const char* name, const std::string& path) {
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (size_t i = 0;; ++i) {
    // Past the base name's terminator there is nothing to compare against.
    if (i > base.size()) return false;
    unsigned char ours = static_cast<unsigned char>(name[i]);
    unsigned char theirs = static_cast<unsigned char>(base.c_str()[i]);
    if (!CharactersMatch(ours, theirs)) return false;
    if (ours == '\0') return true;
  }
}

// What the dynamic section of a loaded image says about its own symbols.
struct DynamicSymbols {
  const ElfW(Sym) * symbols = nullptr;
  const char* strings = nullptr;
  size_t string_bytes = 0;
  const uint32_t* gnu_hash = nullptr;
  const uint32_t* sysv_hash = nullptr;
  const ElfW(Half) * versions = nullptr;
  uintptr_t bias = 0;
};

bool ReadDynamicSymbols(uintptr_t base, DynamicSymbols* out) {
  const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(base);
  if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
      header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_phoff == 0)
    return false;
  const auto* segments =
      reinterpret_cast<const ElfW(Phdr)*>(base + header->e_phoff);
  const ElfW(Phdr)* dynamic = nullptr;
  bool biased = false;
  for (int i = 0; i < header->e_phnum; ++i) {
    if (segments[i].p_type == PT_LOAD && !biased) {
      // The ELF header sits at base, while symbol values are link-time addresses; adding the bias
      // to those gives run-time addresses. With p_vaddr 0x1000, p_offset 0 and base 0x501000 the
      // bias is 0x500000. The first loadable segment settles it.
      out->bias = base - (segments[i].p_vaddr - segments[i].p_offset);
      biased = true;
    }
    if (segments[i].p_type == PT_DYNAMIC) dynamic = &segments[i];
  }
  if (dynamic == nullptr || !biased) return false;
  // The loader rewrites some of these entries to absolute addresses and
  // leaves others (the vDSO's) as image offsets: take both.
  auto address = [&](ElfW(Addr) value) {
    return value >= base ? value : out->bias + value;
  };
  for (const auto* entry =
           reinterpret_cast<const ElfW(Dyn)*>(out->bias + dynamic->p_vaddr);
       entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
      case DT_SYMTAB:
        out->symbols =
            reinterpret_cast<const ElfW(Sym)*>(address(entry->d_un.d_ptr));
        break;
      case DT_STRTAB:
        out->strings =
            reinterpret_cast<const char*>(address(entry->d_un.d_ptr));
        break;
      case DT_STRSZ:
        out->string_bytes = entry->d_un.d_val;
        break;
      case DT_GNU_HASH:
        out->gnu_hash =
            reinterpret_cast<const uint32_t*>(address(entry->d_un.d_ptr));
        break;
      case DT_HASH:
        out->sysv_hash =
            reinterpret_cast<const uint32_t*>(address(entry->d_un.d_ptr));
        break;
      case DT_VERSYM:
        out->versions =
            reinterpret_cast<const ElfW(Half)*>(address(entry->d_un.d_ptr));
        break;
    }
  }
  // Either hash table will do, but one is needed: SymbolCount has no other source for the number
  // of symbols.
  return out->symbols != nullptr && out->strings != nullptr &&
         (out->gnu_hash != nullptr || out->sysv_hash != nullptr);
}

// The number of entries of the dynamic symbol table. No header gives it: the
// GNU hash's last chain ends at the last symbol it covers.
size_t SymbolCount(const DynamicSymbols& table) {
  if (table.gnu_hash == nullptr) return table.sysv_hash[1];
  uint32_t buckets = table.gnu_hash[0];
  uint32_t first_hashed = table.gnu_hash[1];
  uint32_t bloom_words = table.gnu_hash[2];
  // The header is four 32-bit words, followed by the bloom filter in address-sized words, the
  // buckets, and one chain word for each hashed symbol.
  const auto* bucket = reinterpret_cast<const uint32_t*>(
      reinterpret_cast<const ElfW(Addr)*>(table.gnu_hash + 4) + bloom_words);
  const uint32_t* chain = bucket + buckets;
  uint32_t last = 0;
  for (uint32_t i = 0; i < buckets; ++i) last = std::max(last, bucket[i]);
  // With no bucket in use, only the unhashed symbols below first_hashed count. Otherwise the chain
  // with the greatest start is walked to its end mark, a set low bit: with first_hashed 10 and
  // last 14, an even chain[4] and an odd chain[5] stop at 15, giving 16 entries.
  if (last < first_hashed) return first_hashed;
  while ((chain[last - first_hashed] & 1) == 0) ++last;
  return static_cast<size_t>(last) + 1;
}

}  // namespace

uintptr_t FindLoadedModule(const char* name) {
  if (name == nullptr) return 0;
  for (const velk::platform::LoadedImage& image :
       velk::platform::LoadedImages()) {
    if (BaseNameMatches(name, image.path)) return image.base;
  }
  return 0;
}

uintptr_t FindExportByName(uintptr_t base, const char* name) {
  if (base == 0 || name == nullptr) return 0;
  DynamicSymbols table;
  if (!ReadDynamicSymbols(base, &table)) return 0;
  size_t count = SymbolCount(table);
  for (size_t i = 0; i < count; ++i) {
    const ElfW(Sym)& symbol = table.symbols[i];
    unsigned type = ELF64_ST_TYPE(symbol.st_info);
    if (symbol.st_shndx == SHN_UNDEF || symbol.st_name == 0 ||
        (type != STT_FUNC && type != STT_OBJECT && type != STT_GNU_IFUNC))
      continue;
    // A hidden version is an old binding kept for old callers; the default
    // one is what a lookup by name means.
    if (table.versions != nullptr && (table.versions[i] & 0x8000) != 0)
      continue;
    // Without a DT_STRSZ entry the size stays 0 and this bound is not applied.
    if (table.string_bytes != 0 && symbol.st_name >= table.string_bytes)
      continue;
    if (std::strcmp(table.strings + symbol.st_name, name) != 0) continue;
    uintptr_t address = table.bias + symbol.st_value;
    // An indirect function's symbol points at a resolver; calling it gives the address of the
    // implementation to use.
    if (type == STT_GNU_IFUNC)
      address = reinterpret_cast<uintptr_t (*)()>(address)();
    return address;
  }
  return 0;
}

uintptr_t LoadLibraryDynamic(const char* path) {
  if (path == nullptr || path[0] != '/') return 0;
  uintptr_t loader = FindExportByName(FindLoadedModule("libc.so.6"), "dlopen");
  if (loader == 0) return 0;
  const uintptr_t words[] = {reinterpret_cast<uintptr_t>(path),
                             static_cast<uintptr_t>(RTLD_NOW | RTLD_LOCAL)};
  uintptr_t handle = CallWithArgumentArray(loader, words, false);
  return velk::platform::ImageBaseOfHandle(reinterpret_cast<void*>(handle));
}

bool FreeLibraryByBase(uintptr_t base) {
  if (base == 0) return false;
  for (const velk::platform::LoadedImage& image :
       velk::platform::LoadedImages()) {
    // A module without a path cannot be reopened by name, so it is passed over.
    if (image.base != base || image.path.empty()) continue;
    // The loader hands out handles by name only: take one more for the name
    // and give back both.
    void* handle = dlopen(image.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    // After a single earlier load the count is 1, the dlopen above makes it 2, and the two closes
    // bring it to 0. Only the second close decides the answer.
    dlclose(handle);
    return dlclose(handle) == 0;
  }
  return false;
}

uintptr_t ResolveApi(const char* path, const char* name) {
  // The load is not given back here, so the address answered stays mapped.
  return FindExportByName(LoadLibraryDynamic(path), name);
}

uintptr_t CallWithArgumentArray(uintptr_t code,
                                std::span<const uintptr_t> words,
                                bool caller_pops) {
  (void)caller_pops;
  if (code == 0 || words.size() > kMaxCallWords) return 0;
  // Every argument is described as a pointer-sized word, so code that takes floating-point
  // arguments cannot be called this way.
  std::vector<ffi_type*> types(words.size(), &ffi_type_pointer);
  std::vector<void*> values(words.size());
  for (size_t i = 0; i < words.size(); ++i)
    values[i] = const_cast<uintptr_t*>(&words[i]);
  ffi_cif cif;
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(words.size()),
                   &ffi_type_pointer, types.data()) != FFI_OK)
    return 0;
  ffi_arg result = 0;
  ffi_call(&cif, reinterpret_cast<void (*)()>(code), &result, values.data());
  return static_cast<uintptr_t>(result);
}

uintptr_t ReadCell(uintptr_t address) {
  if (address == 0) return 0;
  uintptr_t value;
  // Copying bytes lets the address be one that is not aligned for a pointer.
  std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof(value));
  return value;
}

}  // namespace setup
