/* Parameter value types, the runtime's own parameter ids and the image
 * format codes of the tavrik5 runtime. */
#ifndef TAVRIK5_PARAMS_H
#define TAVRIK5_PARAMS_H

/* Value types of Zu_getParameterWithType / Zu_setParameterWithType (int32). */
enum ZuParamType {
    ZU_PARAM_TYPE_NATIVE = -1,   /* the parameter's own type */
    ZU_PARAM_TYPE_INT32_T = 1,
    ZU_PARAM_TYPE_UINT32_T = 2,
    ZU_PARAM_TYPE_INT64_T = 3,
    ZU_PARAM_TYPE_UINT64_T = 4,
    ZU_PARAM_TYPE_DOUBLE = 5,
    ZU_PARAM_TYPE_CHAR_PTR = 6,  /* a caller's buffer that receives a zero-terminated string */
    ZU_PARAM_TYPE_SIZE_T = 7,    /* a 32-bit size value */
    ZU_PARAM_TYPE_CHAR_PTR_PTR = 22, /* receives a string owned by the callee until
                                        Zu_freeParameterStringWithType returns it */
    ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS = 0x1000,
    /* Reported by the parameter directory for field parameters. */
    ZU_PARAM_TYPE_FIELD_UINT32 = 0x1002,
    ZU_PARAM_TYPE_FIELD_UINT64 = 0x1003,
    ZU_PARAM_TYPE_FIELD_DOUBLE = 0x1005
};

/* Property bits in the top three bits of a parameter id: ask a property of
 * the parameter instead of its value. */
#define ZU_PARAM_PROPERTY_MASK 0xE0000000u
#define ZU_PARAM_PROPERTY_ACCESS 0x80000000u
#define ZU_PARAM_PROPERTY_MIN 0xC0000000u
#define ZU_PARAM_PROPERTY_MAX 0x40000000u
#define ZU_PARAM_PROPERTY_STEP 0xE0000000u
#define ZU_PARAM_ID_MASK 0x1FFFFFFFu

/* Parameters that the runtime itself owns. */
enum ZuRuntimeParameter {
    ZU_REVNR = 99,
    ZU_APC_STOP_TIMEOUT = 601, /* milliseconds; 0: no limit */
    ZU_STOP_TIMEOUT = 602,
    ZU_NR_OF_DMAS = 3050,
    ZU_NR_OF_CAMS = 3060,
    ZU_NR_OF_PROCESSES = 3070,
    ZU_DMA_PORT = 3080,
    ZU_DMA_STARTED = 3081,
    ZU_CAM_PORT = 3090,
    ZU_TRANSFER_LEN = 5210,
    ZU_KNEE_LUT = 12100,
    ZU_CCSEL = 14000,
    ZU_USER_LEDS = 15210,
    ZU_IMAGE_TAG = 22000,
    ZU_TIMESTAMP = 22020,
    ZU_TIMESTAMP_LONG = 22030,
    ZU_TIMESTAMP_LONG_FREQUENCY = 22031,
    ZU_LOGGING = 43010,
    ZU_LOG_FLUSH = 43020,
    ZU_LOG_CONSOLE = 43030,
    ZU_CREATE_DUMP = 43040,
    ZU_CURRENT_FRAME = 49144
};

/* Output format codes (Zu_getBitsPerPixel). */
enum ZuImageFormat {
    ZU_GRAY16 = 1,
    ZU_COL24 = 2,
    ZU_GRAY = 3,
    ZU_COL30 = 5,
    ZU_COL48 = 6,
    ZU_COL36 = 7,
    ZU_COL42 = 9,
    ZU_GRAY10 = 21,
    ZU_GRAY12 = 22,
    ZU_GRAY14 = 23,
    ZU_RGBX32 = 408,
    ZU_RGBX40 = 410,
    ZU_RGBX48 = 412,
    ZU_RGBX56 = 414,
    ZU_RGBX64 = 416
};

/* Number of DMA channels a grabber can have; DMA indices are below it. */
#define ZU_MAX_DMA_CHANNELS 8

#endif /* TAVRIK5_PARAMS_H */
