// The static Theora decoder's telemetry overlay draws with cairo. kelvra never
// turns telemetry on, so these entry points are never reached; they stand in
// for cairo so that kelvra-bench does not load it and the ~20 libraries that it
// pulls in at every start.
#include <cstdlib>

#define KELVRA_NO_CAIRO(name) \
    extern "C" void name() {  \
        std::abort();         \
    }

KELVRA_NO_CAIRO(cairo_create)
KELVRA_NO_CAIRO(cairo_destroy)
KELVRA_NO_CAIRO(cairo_fill)
KELVRA_NO_CAIRO(cairo_image_surface_create)
KELVRA_NO_CAIRO(cairo_image_surface_get_data)
KELVRA_NO_CAIRO(cairo_image_surface_get_stride)
KELVRA_NO_CAIRO(cairo_line_to)
KELVRA_NO_CAIRO(cairo_move_to)
KELVRA_NO_CAIRO(cairo_rectangle)
KELVRA_NO_CAIRO(cairo_select_font_face)
KELVRA_NO_CAIRO(cairo_set_font_size)
KELVRA_NO_CAIRO(cairo_set_line_cap)
KELVRA_NO_CAIRO(cairo_set_line_join)
KELVRA_NO_CAIRO(cairo_set_line_width)
KELVRA_NO_CAIRO(cairo_set_source_rgb)
KELVRA_NO_CAIRO(cairo_set_source_rgba)
KELVRA_NO_CAIRO(cairo_show_text)
KELVRA_NO_CAIRO(cairo_stroke)
KELVRA_NO_CAIRO(cairo_stroke_preserve)
KELVRA_NO_CAIRO(cairo_surface_destroy)
KELVRA_NO_CAIRO(cairo_text_extents)
KELVRA_NO_CAIRO(cairo_text_path)
