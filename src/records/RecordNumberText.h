// Conversions of the decimal texts stored in typed records.  Each mirrors
// one C library reading so that stored text reads the same everywhere, but
// without the undefined behaviour those routines have on overflow.
//
//  - kvcReadIntLikeAtoi: leading white space, optional sign, digits up to the
//    first non-digit; no digits gives 0.  Never fails.
//  - kvcReadUnsignedLikeStrtoul: the same for an unsigned number kept modulo
//    2^32; a leading minus sign wraps ("-1" gives 2^32 - 1).
//  - kvcScanUnsigned / kvcScanInt: like sscanf with "%u" / "%d": leading white
//    space, optional sign, at least one digit (false otherwise); characters
//    after the digits are ignored.
// Numbers beyond the 64-bit range saturate before they are cut to 32 bits.
#ifndef KVCACHE_RECORDS_RECORDNUMBERTEXT_H
#define KVCACHE_RECORDS_RECORDNUMBERTEXT_H

#include <cstdint>

int32_t kvcReadIntLikeAtoi(const char* text);
uint32_t kvcReadUnsignedLikeStrtoul(const char* text);
bool kvcScanUnsigned(const char* text, uint32_t* out);
bool kvcScanInt(const char* text, int32_t* out);

#endif  // KVCACHE_RECORDS_RECORDNUMBERTEXT_H
