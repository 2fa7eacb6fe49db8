// Stack blur of 32-bit ARGB pixels in place: each channel is blurred along the
// rows, then along the columns, with a triangle of weights 1, 2 .. r+1 .. 2, 1
// and the edge pixels repeated past the border.
#ifndef VELK_SANDBOX_STACKBLUR_STACK_BLUR_H_
#define VELK_SANDBOX_STACKBLUR_STACK_BLUR_H_

#include <cstdint>

namespace stackblur {

// `pixels` holds width × height values, rows packed one after another. A
// radius below 1 or an empty picture leaves the pixels as they are.
void StackBlur(uint32_t* pixels, int width, int height, int radius);

}  // namespace stackblur

#endif  // VELK_SANDBOX_STACKBLUR_STACK_BLUR_H_
