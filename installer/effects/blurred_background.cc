/*
 * Paints a picture into a kit element, cut to a shape with a slanted lower edge, and animates it.
 * Create decodes the picture into canvas_, the bitmap that later drawing reads; a paint event then
 * hands over the graphics and surface size that the animation steps draw with. Redraw and
 * StartTransition share one animator, so one animation runs at a time, and its ticks come back
 * through bound operations as OnShapeStep or OnFadeStep. Create must come first, and until a paint
 * has arrived the steps draw nothing.
 */
#include "installer/effects/blurred_background.h"

#include <algorithm>

#include "installer/effects/drawing.h"
#include "installer/kit/drawn_elements.h"

namespace setup {
namespace {

intptr_t PaintOperation(BlurredBackground* self, intptr_t element,
                        intptr_t event, intptr_t graphics, intptr_t packed) {
  self->OnPaint(element, event, graphics, packed);
  return 0;
}
intptr_t ShapeStepOperation(BlurredBackground* self, double value) {
  self->OnShapeStep(value);
  return 0;
}
intptr_t FadeStepOperation(BlurredBackground* self, double value) {
  self->OnFadeStep(value);
  return 0;
}

// The kinds must match the parameters after `self` of the function listed with them: kOperations
// stores untyped pointers, so the compiler cannot check the pairing.
constexpr ArgKind kPaintArgs[] = {ArgKind::kWord, ArgKind::kWord,
                                  ArgKind::kWord, ArgKind::kWord};
constexpr ArgKind kStepArgs[] = {ArgKind::kReal64};

// Operations are numbered from 1 by their place here, so the paint operation is 3 although its
// index is 2. The null rows hold places: adding or removing one above a bound row shifts the
// numbers below out of step with the constants after the table.
const Operation kOperations[] = {
    {nullptr, ArgKind::kWord, {}},  // destructor
    {nullptr, ArgKind::kWord, {}},  // copy
    {reinterpret_cast<const void*>(&PaintOperation), ArgKind::kWord,
     kPaintArgs},
    {reinterpret_cast<const void*>(&ShapeStepOperation), ArgKind::kWord,
     kStepArgs},
    {reinterpret_cast<const void*>(&FadeStepOperation), ArgKind::kWord,
     kStepArgs},
    {nullptr, ArgKind::kWord, {}},  // Create
    {nullptr, ArgKind::kWord, {}},  // StartTransition
    {nullptr, ArgKind::kWord, {}},  // RenderBlurredCanvas
    {nullptr, ArgKind::kWord, {}},  // Redraw
    {nullptr, ArgKind::kWord, {}},  // DecodeCanvas
    {nullptr, ArgKind::kWord, {}},  // DrawShape
    {nullptr, ArgKind::kWord, {}},  // GetControlHandle
};

constexpr int kPaintOperation = 3, kShapeStepOperation = 4,
              kFadeStepOperation = 5;
constexpr int32_t kBlurRadius = 40;
constexpr int32_t kFadeInterval = 10, kFadeDuration = 300;
constexpr int32_t kSpringEasing = 32;

}  // namespace

// The element goes in the destructor's body because the members, the paint binding among them, are
// destroyed only after the body has run. A handle of 0 means there is no element to destroy.
BlurredBackground::~BlurredBackground() {
  if (element_ != 0) kit::DestroyDrawnElement(element_);
}

std::span<const Operation> BlurredBackground::Operations() const {
  return kOperations;
}

// Makes only the bindings still missing, so addresses already given to the kit or the animator
// stay the same over repeated calls. The last argument counts the callback's arguments: 4 for
// paint, 1 for a step. One that could not be made is tried again on the next call.
bool BlurredBackground::MakeBindings() {
  if (paint_binding_ == nullptr)
    paint_binding_ = MakeMethodThunk(this, kPaintOperation, 4);
  if (shape_step_binding_ == nullptr)
    shape_step_binding_ = MakeMethodThunk(this, kShapeStepOperation, 1);
  if (fade_step_binding_ == nullptr)
    fade_step_binding_ = MakeMethodThunk(this, kFadeStepOperation, 1);
  return paint_binding_ != nullptr && shape_step_binding_ != nullptr &&
         fade_step_binding_ != nullptr;
}

int32_t BlurredBackground::Create(velk::platform::WindowHandle parent,
                                  int32_t left, int32_t top, int32_t width,
                                  int32_t height, const ByteArray& picture,
                                  int32_t source_x, int32_t source_y,
                                  const HeightPair& heights, bool visible,
                                  int32_t opacity) {
  sourceBytes_ = picture;
  heights_ = heights;
  sourceOffsetX = source_x;
  sourceOffsetY = source_y;
  // Reads the bytes and offsets stored above, and runs before the element exists so that its first
  // paint finds the canvas ready.
  DecodeCanvas();
  MakeBindings();
  element_ = CreateCustomElement(
      parent, {left, top, width, height},
      paint_binding_ != nullptr ? paint_binding_->address() : 0, visible,
      kit_cell_, opacity);
  kit::SetElementState(element_, 1);
  return element_;
}

void BlurredBackground::DrawShifted(const kit::Bitmap& image) {
  if (canvas_ == nullptr) return;
  // Works out one axis of the overlap in 64 bits, so that extreme offsets cannot overflow. With
  // both sides 24, offset 3 reads from 3, writes at 0 and gives 21; offset -3 reads from 0, writes
  // at 3 and gives 21; offset 30 gives -6, which draws nothing.
  auto clip = [](int64_t offset, int64_t image_side, int64_t canvas_side,
                 int64_t* source, int64_t* destination) {
    *source = std::max<int64_t>(offset, 0);
    *destination = *source - offset;
    return std::min(image_side - *source, canvas_side - *destination);
  };
  int64_t source_x, source_y, x, y;
  int64_t width =
      clip(sourceOffsetX, image.width(), canvas_->width(), &source_x, &x);
  int64_t height =
      clip(sourceOffsetY, image.height(), canvas_->height(), &source_y, &y);
  if (width < 1 || height < 1) return;
  // The canvas may be drawn into itself: read from a copy, not from pixels
  // the same draw has overwritten.
  std::unique_ptr<kit::Bitmap> copy;
  const kit::Bitmap* from = &image;
  if (&image == canvas_.get()) {
    copy = std::make_unique<kit::Bitmap>(image);
    from = copy.get();
  }
  std::unique_ptr<kit::Graphics> graphics = ImageGraphics(canvas_.get());
  DrawRegion region;
  region.x = static_cast<int>(x);
  region.y = static_cast<int>(y);
  region.width = region.source_width = static_cast<int>(width);
  region.height = region.source_height = static_cast<int>(height);
  region.source_x = static_cast<int>(source_x);
  region.source_y = static_cast<int>(source_y);
  DrawImageRegion(graphics.get(), from, region);
  DeleteGraphics(&graphics);
}

// The canvas takes the decoded picture's size, not the element's, and is then shifted within
// itself. With an offset of 3, its last three columns keep their unshifted pixels.
void BlurredBackground::DecodeCanvas() {
  canvas_ = DecodeImageBytes(sourceBytes_);
  if (canvas_ != nullptr) DrawShifted(*canvas_);
}

void BlurredBackground::OnPaint(intptr_t element, intptr_t event,
                                intptr_t graphics, intptr_t packed_size) {
  (void)element;
  // What is stored here outlives the callback: the animation steps draw through the same graphics
  // between paints.
  if (TakePaintSurface(event, graphics, packed_size, &graphics_,
                       &surface_width_, &surface_height_))
    DrawShape();
}

// Clearing first removes what a taller shape or a fade left behind. With heights 14 and 0 on a
// surface 24 wide, the lower edge runs from (23, 0) to (0, 14), leaving a triangle.
void BlurredBackground::DrawShape() {
  if (graphics_ == nullptr) return;
  ClearGraphics(graphics_, 0);
  const float right_x = static_cast<float>(surface_width_ - 1);
  const float left = static_cast<float>(heights_[0]);
  const float right = static_cast<float>(heights_[1]);
  std::unique_ptr<kit::Path> path = CreatePath(kit::kFillAlternate);
  AddPathLine(path.get(), 0, 0, right_x, 0);
  AddPathLine(path.get(), right_x, 0, right_x, right);
  AddPathLine(path.get(), right_x, right, 0, left);
  AddPathLine(path.get(), 0, right, 0, 0);
  // Clamping, unlike the default tiling, keeps the picture from repeating where the surface is
  // larger than the canvas. Without a canvas there is no brush and the surface stays cleared.
  std::unique_ptr<kit::Brush> brush =
      CreateTextureBrush(canvas_.get(), kit::kWrapClamp);
  FillPath(graphics_, brush.get(), path.get());
  DeletePath(&path);
  DeleteBrush(&brush);
  kit::PresentElement(element_);
}

void BlurredBackground::RenderBlurredCanvas() {
  ByteArray blurred = codec_.BlurImage(sourceBytes_, kBlurRadius, {}, false);
  std::unique_ptr<kit::Bitmap> decoded = DecodeImageBytes(blurred);
  if (decoded != nullptr) DrawShifted(*decoded);
  // The darkening comes after the blurred picture is drawn, or that draw would cover it. Before
  // the first paint the surface size is 0 by 0, so nothing is darkened.
  std::unique_ptr<kit::Graphics> graphics = ImageGraphics(canvas_.get());
  std::unique_ptr<kit::Brush> brush = CreateSolidBrush(kDarkening);
  FillRectangle(graphics.get(), brush.get(), 0, 0, surface_width_,
                surface_height_);
  DeleteGraphics(&graphics);
  DeleteBrush(&brush);
  DisposeImage(&decoded);
}

bool BlurredBackground::StartTransition(TweenCallback done) {
  // A refused start must leave the picture as it was, so the check comes
  // before the blur rather than after it.
  if (tween_.GetInterval() != 0 || !MakeBindings()) return false;
  RenderBlurredCanvas();
  // The animated value is the transparency: it starts at 100, where the new canvas is invisible,
  // and ends at 0, where it is opaque.
  return tween_.Start(100, 0, 1, fade_step_binding_->address(), done,
                      kFadeInterval, kFadeDuration);
}

bool BlurredBackground::Redraw(const HeightPair& heights, TweenCallback done) {
  if (tween_.GetInterval() != 0 || !MakeBindings()) return false;
  // The run starts from the height now in use, so after a finished run to 40 the next one starts
  // at 40.
  previous_heights_ = heights_;
  target_heights_ = heights;
  return tween_.Start(previous_heights_[1], target_heights_[1], kSpringEasing,
                      shape_step_binding_->address(), done);
}

void BlurredBackground::OnShapeStep(double value) {
  // Stored even when there is no surface yet, so a later first paint shows the height reached so
  // far.
  heights_[1] = IntegerPart(value);
  DrawShape();
}

// Each step draws over what the earlier ones left, without clearing, and covers the whole surface
// rather than the shape. The last step, at transparency 0, draws the canvas unscaled.
void BlurredBackground::OnFadeStep(double value) {
  if (graphics_ == nullptr) return;
  DrawImageWithTransparency(graphics_, canvas_.get(), 0, 0, surface_width_,
                            surface_height_, 0, 0, surface_width_,
                            surface_height_, IntegerPart(value));
  kit::PresentElement(element_);
}

}  // namespace setup
