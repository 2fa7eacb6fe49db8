// A plain function pointer bound to one operation of one object, for the
// system callbacks (timers, kit callbacks, thread starts) that take a bare
// code address. Each class that hands out such bindings lists its operations
// in a table, in slot order.
#ifndef VELK_INSTALLER_METHOD_THUNK_H_
#define VELK_INSTALLER_METHOD_THUNK_H_

#include <ffi.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace setup {

// How one argument or result crosses a thunk: argument words are
// pointer-sized integers, reals keep their own type.
enum class ArgKind : uint8_t { kWord, kReal32, kReal64 };

// One operation: a function whose first argument is the object, followed by
// `args`. An empty slot has no code.
struct Operation {
  const void* code;
  ArgKind result;
  std::span<const ArgKind> args;
};

// A class whose operations can be bound.
class Bindable {
 public:
  virtual ~Bindable() = default;
  // The class's operations in slot order (slot 0 is operation 1).
  virtual std::span<const Operation> Operations() const = 0;
};

// Owns the executable code of one binding; the address stays callable until
// the thunk is destroyed. Keep it for the object's lifetime.
class MethodThunk {
 public:
  MethodThunk(const MethodThunk&) = delete;
  MethodThunk& operator=(const MethodThunk&) = delete;
  ~MethodThunk();

  // The plain callable: takes the operation's arguments (without the object)
  // and gives its result.
  uintptr_t address() const { return reinterpret_cast<uintptr_t>(entry_); }

 private:
  friend std::unique_ptr<MethodThunk> MakeMethodThunk(Bindable*, int, int,
                                                      bool);
  MethodThunk() = default;
  static void Forward(ffi_cif* cif, void* result, void** args, void* self);

  Bindable* object_ = nullptr;
  const void* code_ = nullptr;
  std::vector<ffi_type*> outer_types_;
  std::vector<ffi_type*> inner_types_;
  ffi_cif outer_{};
  ffi_cif inner_{};
  ffi_closure* closure_ = nullptr;
  void* entry_ = nullptr;
};

// Binds operation `operation` (1-based slot number) of `object` into a
// callable that takes `words` arguments. None (null) for a null object, a
// slot outside the table or empty, `words` outside 0 to 128 or other than the
// operation's argument count, or when no executable memory can be had.
// `caller_pops` is kept for the callers that state it: here the caller always
// restores its stack.
std::unique_ptr<MethodThunk> MakeMethodThunk(Bindable* object, int operation,
                                             int words = 0,
                                             bool caller_pops = false);

}  // namespace setup

#endif  // VELK_INSTALLER_METHOD_THUNK_H_
