/* Parameter strings: the one text format in which the recording library, the
 * player, the player control and the map window talk ("key=value," fields).
 *
 * Keys are found by a plain, case-sensitive substring search for "key=": the
 * match need not start a field ("id" is found inside "file_id="), and the first
 * occurrence wins. Values end at the terminator, a zero byte, CR or LF. */
#ifndef DVR_COMMON_PARAMSTR_H
#define DVR_COMMON_PARAMSTR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the value of `key` into `out` (at most out_size - 1 bytes, always
 * zero-terminated) and returns `out`; returns NULL and leaves `out` untouched
 * when the key is absent. A key directly followed by its terminator gives the
 * empty value. */
char *param_get_text(const char *text, const char *key, char terminator, char *out, size_t out_size);

/* The value as the C library's decimal conversion reads it (leading blanks,
 * optional sign, digits); 0 when absent or without digits. Values are read up
 * to 255 characters; results outside the int range saturate. */
int param_get_int(const char *text, const char *key);

/* The value as a decimal floating-point number; 0 when absent or no number. */
double param_get_double(const char *text, const char *key);

/* The value 0..15 of a hexadecimal digit (either case); -1 for any other byte. */
int hex_digit_value(int c);

/* URL-form decoding of a parameter value: "+" becomes a blank, "%" and two
 * hexadecimal digits become that byte, every other byte is copied. Writes at
 * most out_size - 1 bytes and a terminating zero; returns the length written. */
size_t url_form_decode(const char *in, char *out, size_t out_size);

/* URL-form encoding of a path: letters, digits and ! $ ' ( ) * - . _ @ stay,
 * a blank becomes "+", every other byte "%xx" in lower-case hexadecimal.
 * Same output contract as url_form_decode. */
size_t url_form_encode(const char *in, char *out, size_t out_size);

#ifdef __cplusplus
}
#endif

#endif
