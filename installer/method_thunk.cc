/*
 * Builds a native function pointer that calls one operation of one object. MakeMethodThunk checks
 * the slot, prepares two libffi call descriptions (the outer as the system calls it, the inner
 * with the object in front) and ties a closure to Forward. A call to the entry address lands in
 * Forward, which makes the inner call.
 */
#include "installer/method_thunk.h"

namespace setup {
namespace {

// Also sizes the stack array in Forward, so larger counts must be refused before a thunk is built.
constexpr int kMaxWords = 128;

ffi_type* TypeOf(ArgKind kind) {
  switch (kind) {
    case ArgKind::kReal32:
      return &ffi_type_float;
    case ArgKind::kReal64:
      return &ffi_type_double;
    case ArgKind::kWord:
      break;
  }
  return &ffi_type_pointer;
}

}  // namespace

MethodThunk::~MethodThunk() {
  if (closure_ != nullptr) ffi_closure_free(closure_);
}

void MethodThunk::Forward(ffi_cif* cif, void* result, void** args, void* self) {
  auto* thunk = static_cast<MethodThunk*>(self);
  void* object = thunk->object_;
  // Nothing of the call is kept in the thunk, so it may run on any thread
  // and be entered again while it runs.
  void* inner_args[kMaxWords + 1];
  // libffi takes pointers to argument values, so this is the address of the object pointer, not
  // the pointer itself.
  inner_args[0] = &object;
  for (unsigned i = 0; i < cif->nargs; ++i) inner_args[i + 1] = args[i];
  ffi_call(&thunk->inner_,
           reinterpret_cast<void (*)()>(const_cast<void*>(thunk->code_)),
           result, inner_args);
}

std::unique_ptr<MethodThunk> MakeMethodThunk(Bindable* object, int operation,
                                             int words, bool caller_pops) {
  (void)caller_pops;
  if (object == nullptr || words < 0 || words > kMaxWords) return nullptr;
  std::span<const Operation> table = object->Operations();
  if (operation < 1 || static_cast<size_t>(operation) > table.size())
    return nullptr;
  const Operation& slot = table[operation - 1];
  if (slot.code == nullptr || slot.args.size() != static_cast<size_t>(words))
    return nullptr;

  std::unique_ptr<MethodThunk> thunk(new MethodThunk);
  thunk->object_ = object;
  thunk->code_ = slot.code;
  thunk->inner_types_.push_back(&ffi_type_pointer);
  for (ArgKind kind : slot.args) {
    thunk->outer_types_.push_back(TypeOf(kind));
    thunk->inner_types_.push_back(TypeOf(kind));
  }
  ffi_type* result = TypeOf(slot.result);
  // A prepared cif keeps a pointer to the type array, not a copy, so both vectors must be full by
  // now and stay unchanged while the thunk lives.
  if (ffi_prep_cif(&thunk->outer_, FFI_DEFAULT_ABI,
                   static_cast<unsigned>(words), result,
                   thunk->outer_types_.data()) != FFI_OK ||
      ffi_prep_cif(&thunk->inner_, FFI_DEFAULT_ABI,
                   static_cast<unsigned>(words + 1), result,
                   thunk->inner_types_.data()) != FFI_OK)
    return nullptr;
  thunk->closure_ = static_cast<ffi_closure*>(
      ffi_closure_alloc(sizeof(ffi_closure), &thunk->entry_));
  if (thunk->closure_ == nullptr) return nullptr;
  // The closure stores the thunk's raw address; on failure the thunk's destructor frees the
  // closure.
  if (ffi_prep_closure_loc(thunk->closure_, &thunk->outer_,
                           &MethodThunk::Forward, thunk.get(),
                           thunk->entry_) != FFI_OK)
    return nullptr;
  return thunk;
}

}  // namespace setup
