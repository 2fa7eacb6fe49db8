// The implementation library's C entry points. The exports are added with the
// game mediator; until then the library carries the foundation only.
#include "sdk/common/velk_export.h"
