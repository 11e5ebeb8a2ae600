/* Values of a field parameter (an array of numbers per DMA index), passed
 * with the value type ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS. */
#ifndef QUON_FIELD_PARAMETER_H
#define QUON_FIELD_PARAMETER_H

#include <stdint.h>

#include "tavrik5_params.h" /* ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FieldParameterAccess {
    uint32_t elementType; /* 2: 32-bit elements, 4: 64-bit elements, 5: doubles (1 and 3 as 2 and 4) */
    uint32_t offset;      /* first element index */
    uint32_t count;       /* number of elements */
    void* values;         /* count elements of 4 or 8 bytes */
} FieldParameterAccess;

#ifdef __cplusplus
}
#endif

#endif
