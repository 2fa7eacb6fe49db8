/*
 * Runs a slide show that feeds itself through callbacks. LoadImages decodes the pictures and
 * creates a kit element whose paint event comes back through a thunk to OnPaint, which keeps the
 * surface and draws. Start picks an index through ShowNextImage and starts a tween; its steps draw
 * the new picture ever less transparent, and its end calls ShowNextImage again. Fade steps draw on
 * the surface kept from the last paint, so before the first paint they show nothing.
 */
#include "installer/effects/image_carousel.h"

#include <algorithm>
#include <chrono>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "installer/effects/drawing.h"
#include "installer/kit/drawn_elements.h"
#include "installer/kit/window_thread.h"

namespace setup {
namespace {

CounterSource counter_source = nullptr;

// Keeps the low 32 bits, the part of the counter that changes fastest.
uint32_t ReadCounter() {
  if (counter_source != nullptr) return counter_source();
#if defined(__x86_64__) || defined(__i386__)
  return static_cast<uint32_t>(__rdtsc());
#else
  return static_cast<uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

// The effective high end and the number of values RandomInRange can give.
int32_t EffectiveHigh(int32_t high) {
  return high == 0 ? std::numeric_limits<int32_t>::max() : high;
}
// For 10 to 12 this gives 3. For 3 to 2 the 32-bit difference is 4294967295, and adding 1 in 64
// bits gives 2^32.
uint64_t RangeSpan(int32_t low, int32_t high) {
  // 1 to 2^32: high - low + 1 taken without the unsigned wrap to 0, which
  // would be a division by zero.
  return uint64_t{static_cast<uint32_t>(EffectiveHigh(high)) -
                  static_cast<uint32_t>(low)} +
         1;
}

intptr_t PaintOperation(ImageCarousel* self, intptr_t element, intptr_t event,
                        intptr_t graphics, intptr_t packed) {
  self->OnPaint(element, event, graphics, packed);
  return 0;
}
intptr_t FadeStepOperation(ImageCarousel* self, double value) {
  self->OnFadeStep(value);
  return 0;
}
intptr_t ShowNextOperation(ImageCarousel* self) {
  self->ShowNextImage();
  return 0;
}

// Must match the parameters after self in the operation's function. The table stores the function
// as a plain address, so the compiler cannot notice a mismatch.
constexpr ArgKind kPaintArgs[] = {ArgKind::kWord, ArgKind::kWord,
                                  ArgKind::kWord, ArgKind::kWord};
constexpr ArgKind kStepArgs[] = {ArgKind::kReal64};

// The position in this table is the operation number handed to MakeMethodThunk, so entries without
// a function still hold their place. Inserting or removing a row shifts the numbers below.
const Operation kOperations[] = {
    {nullptr, ArgKind::kWord, {}},  // destructor
    {nullptr, ArgKind::kWord, {}},  // copy
    {reinterpret_cast<const void*>(&PaintOperation), ArgKind::kWord,
     kPaintArgs},
    {reinterpret_cast<const void*>(&FadeStepOperation), ArgKind::kWord,
     kStepArgs},
    {reinterpret_cast<const void*>(&ShowNextOperation), ArgKind::kWord, {}},
    {nullptr, ArgKind::kWord, {}},  // LoadImages
    {nullptr, ArgKind::kWord, {}},  // Start
    {nullptr, ArgKind::kWord, {}},  // Stop
    {nullptr, ArgKind::kWord, {}},  // DecodeImages
    {nullptr, ArgKind::kWord, {}},  // Draw
    {nullptr, ArgKind::kWord, {}},  // GetControlHandle
};

constexpr int kPaintOperation = 3, kFadeStepOperation = 4,
              kShowNextOperation = 5;
// A fade with these values runs 60 steps of 30 ms, 1800 ms in all, so the duration is not the
// fade's length in milliseconds.
constexpr int kFadeInterval = 30, kFadeDuration = 600;

}  // namespace

ImageCarousel::~ImageCarousel() {
  // The destructor's body runs before the members are destroyed, so the element goes while its
  // paint thunk still exists. A handle of 0 means there is no element.
  if (element_ != 0) kit::DestroyDrawnElement(element_);
}

std::span<const Operation> ImageCarousel::Operations() const {
  return kOperations;
}

// Makes just the thunks still missing. Repeated calls therefore leave the addresses already handed
// to the kit and the tween unchanged, and a thunk that could not be made is tried again.
bool ImageCarousel::MakeBindings() {
  if (paint_binding_ == nullptr)
    paint_binding_ = MakeMethodThunk(this, kPaintOperation, 4);
  if (fade_step_binding_ == nullptr)
    fade_step_binding_ = MakeMethodThunk(this, kFadeStepOperation, 1);
  if (fade_done_binding_ == nullptr)
    fade_done_binding_ = MakeMethodThunk(this, kShowNextOperation, 0);
  return paint_binding_ != nullptr && fade_step_binding_ != nullptr &&
         fade_done_binding_ != nullptr;
}

int32_t ImageCarousel::LoadImages(
    velk::platform::WindowHandle parent, int32_t left, int32_t top,
    int32_t width, int32_t height,
    const std::vector<std::vector<uint8_t>>& pictures, bool visible,
    int32_t opacity) {
  pictures_ = pictures;
  currentIndex_ = 1;
  // Decoding comes before the element exists, so that its first paint finds the current bitmap.
  DecodeImages();
  MakeBindings();
  element_ = CreateCustomElement(
      parent, {left, top, width, height},
      paint_binding_ != nullptr ? paint_binding_->address() : 0, visible,
      kit_cell_, opacity);
  return element_;
}

int32_t ImageCarousel::DecodeImages() {
  // The lists follow the pictures: a second load replaces what the first
  // decoded instead of leaving its bitmaps under the new indexes.
  bitmaps_.clear();
  widths_.clear();
  heights_.clear();
  for (const std::vector<uint8_t>& picture : pictures_) {
    // A picture that does not decode still adds an entry, a null bitmap of size 0 × 0. This keeps
    // the three lists in step with pictures_, so one index serves them all.
    bitmaps_.push_back(DecodeImageBytes(picture));
    widths_.push_back(ImageWidth(bitmaps_.back().get()));
    heights_.push_back(ImageHeight(bitmaps_.back().get()));
  }
  return static_cast<int32_t>(pictures_.size());
}

const kit::Bitmap* ImageCarousel::CurrentBitmap() const {
  // The range given to Start is not checked against the picture count. With two pictures, index 3
  // ends here as null and nothing is drawn.
  if (currentIndex_ < 1 || static_cast<size_t>(currentIndex_) > bitmaps_.size())
    return nullptr;
  return bitmaps_[currentIndex_ - 1].get();
}

void ImageCarousel::OnPaint(intptr_t element, intptr_t event, intptr_t graphics,
                            intptr_t packed_size) {
  (void)element;
  // Other events leave the kept surface as it was. The draw uses transparency 0, so a repaint
  // during a fade shows the incoming picture opaque.
  if (TakePaintSurface(event, graphics, packed_size, &graphics_,
                       &surface_width_, &surface_height_))
    Draw();
}

kit::Rect FitPicture(int width, int height, int surface_width,
                     int surface_height) {
  if (width <= 0 || height <= 0) return {0, 0, surface_width, surface_height};
  // The larger of the two fits: width / height against the surface's, in
  // 64-bit so that no product of two sizes overflows.
  int64_t fitted_width = surface_width, fitted_height = surface_height;
  // Cross-multiplied to compare the shapes without division. For 1920 × 1080 in 450 × 608, 1167360
  // > 486000: the width fills the surface and the height becomes 450 · 1080 / 1920 = 253.
  if (static_cast<int64_t>(width) * surface_height >
      static_cast<int64_t>(height) * surface_width) {
    fitted_height = static_cast<int64_t>(surface_width) * height / width;
  } else {
    fitted_width = static_cast<int64_t>(surface_height) * width / height;
  }
  fitted_width = std::max<int64_t>(fitted_width, 1);
  fitted_height = std::max<int64_t>(fitted_height, 1);
  // An odd remainder leaves the extra pixel at the right or bottom: 608 - 253 = 355 gives 177
  // above and 178 below.
  return {static_cast<int>((surface_width - fitted_width) / 2),
          static_cast<int>((surface_height - fitted_height) / 2),
          static_cast<int>(fitted_width), static_cast<int>(fitted_height)};
}

void ImageCarousel::Draw(int32_t transparency) {
  if (graphics_ != nullptr) {
    const kit::Bitmap* bitmap = CurrentBitmap();
    // With currentIndex_ at 0 this wraps to a huge value, so it may be used only when bitmap is
    // not null, which proves the index in range.
    size_t i = static_cast<size_t>(currentIndex_ - 1);
    int source_width = bitmap != nullptr ? widths_[i] : 0;
    int source_height = bitmap != nullptr ? heights_[i] : 0;
    kit::Rect place = FitPicture(source_width, source_height, surface_width_,
                                 surface_height_);
    // The picture keeps its shape: what it leaves of the surface is black,
    // faded in with it, so the picture before it does not show there.
    if (bitmap != nullptr &&
        (place.width != surface_width_ || place.height != surface_height_)) {
      // Clamping keeps alpha within 0 to 255, so it fits the top byte after the shift.
      // Transparency 99 gives 2, 50 gives 127.
      const int alpha = 255 * (100 - std::clamp(transparency, 0, 100)) / 100;
      graphics_->FillRectangle(
          kit::Brush::Solid(static_cast<kit::Argb>(alpha) << 24),
          {0, 0, surface_width_, surface_height_});
    }
    DrawImageWithTransparency(graphics_, bitmap, place.x, place.y, place.width,
                              place.height, 0, 0, source_width, source_height,
                              transparency);
    // On screen as drawn: a repaint here would draw the picture opaque
    // over the fade.
    kit::PresentElement(element_);
  }
  // Kept last because the messages run here can call back into OnPaint or a fade step and change
  // the members.
  kit::PumpPendingMessages();
}

void ImageCarousel::Start(std::optional<int32_t> first,
                          std::optional<int32_t> last) {
  if (pictures_.size() == 1) return;
  first_index_ = first.value_or(1);
  last_index_ = last.value_or(static_cast<int32_t>(pictures_.size()));
  // The first fade begins at once; picture 1 gets no time of its own.
  ShowNextImage();
}

void ImageCarousel::Stop(int32_t ignored) {
  (void)ignored;
  // currentIndex_ already names the incoming picture, so a repaint after a stop in mid-fade
  // completes the change.
  tween_.Stop();
}

void ImageCarousel::ShowNextImage() {
  // With a single reachable index equal to the current one no draw could
  // ever differ: keep the picture rather than draw numbers forever.
  if (std::min<uint64_t>(RangeSpan(first_index_, last_index_), 32768) == 1 &&
      first_index_ == currentIndex_)
    return;
  int32_t next;
  // Leaving this loop depends on the counter moving between draws. A replaced source that stands
  // still would repeat the same number forever.
  do {
    next = RandomInRange(first_index_, last_index_);
  } while (next == currentIndex_);
  currentIndex_ = next;
  // Without thunks no tween starts, and since its end is what calls this method again, the
  // rotation rests here.
  if (!MakeBindings()) return;
  tween_.Start(0, 100, 1, fade_step_binding_->address(),
               fade_done_binding_->address(), kFadeInterval, kFadeDuration);
}

void ImageCarousel::OnFadeStep(double value) { Draw(IntegerPart(100 - value)); }

int32_t RandomInRange(int32_t low, int32_t high) {
  uint32_t x = ReadCounter();
  // One step of a linear congruential generator with the counter as its seed, of which 15 bits are
  // kept. Counter 0 gives 2531011 >> 16 = 38, and for 10 to 12 the result is 10 + 38 % 3 = 12.
  uint32_t r = ((x * 214013u + 2531011u) >> 16) & 32767u;
  uint64_t span = RangeSpan(low, high);
  // Added unsigned, so a negative low works by wrapping: -5 + 5 gives 0.
  return static_cast<int32_t>(static_cast<uint32_t>(low) +
                              static_cast<uint32_t>(r % span));
}

void SetRandomCounterSource(CounterSource source) { counter_source = source; }

}  // namespace setup
