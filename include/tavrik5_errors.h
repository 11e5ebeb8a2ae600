/* Error codes of the tavrik5 runtime and of applet libraries.
 *
 * Every runtime function reports failure as a negative signed 32-bit code;
 * 0 or a positive value is success. The list below is in the order in which
 * the runtime's error lookup searches it (the first row with a matching code
 * gives the text), so two codes may share a text and the order matters.
 */
#ifndef TAVRIK5_ERRORS_H
#define TAVRIK5_ERRORS_H

/* X(name, code, text) for every row of the error table, in lookup order. */
#define TAVRIK5_ERROR_TABLE(X)                                                                          \
    X(ZU_INIT_OK, 1, "Init ok")                                                                         \
    X(ZU_OK, 0, "No error")                                                                             \
    X(ZU_ERR_ERROR, -1, "Error")                                                                        \
    X(ZU_ERR_INVALID_HANDLE, -6, "Handle is invalid")                                                  \
    X(ZU_ERR_ALREADY_INITIALIZED, -10, "Frame grabber is already initialized")                         \
    X(ZU_ERR_NOT_AVAILABLE, -12, "Function currently not available")                                   \
    X(ZU_ERR_INCOMPATIBLE_BOARD_TYPE, -50, "Applet DLL or HAP incompatible with board type")           \
    X(ZU_ERR_INCOMPATIBLE_FIRMWARE, -51, "Applet DLL or HAP incompatible with board firmware")         \
    X(ZU_ERR_INCOMPATIBLE_RUNTIME, -52, "Applet DLL or HAP incompatible with runtime version")         \
    X(ZU_ERR_SOFTWARE_TRIGGER_BUSY, -60, "Software trigger is busy")                                   \
    X(ZU_ERR_APPLET_EXCEPTION, -99, "A function in the applet caused an exception")                    \
    X(ZU_ERR_HAP_NOT_LOADED, -100, "HAP-file not loaded, check for missing operator DLL")             \
    X(ZU_ERR_FILE_NOT_FOUND, -101, "File not found")                                                   \
    X(ZU_ERR_APPLET_NOT_FLASHED, -102, "Applet is not flashed on the board, or cannot be activated")  \
    X(ZU_ERR_RECONFIGURATION_PROTECTED, -103,                                                           \
      "Reconfiguration crash protection was enabled; please use probane to re-enable reconfiguration")  \
    X(ZU_ERR_RECONFIGURATION_NEEDS_RESTART, -104, "Reconfiguration requires a restart of the system")  \
    X(ZU_ERR_RECONFIGURATION_NEEDS_POWERCYCLE, -105, "Reconfiguration requires a powercycle of the system") \
    X(ZU_ERR_TESSARA_NOT_INITIALIZED, -110, "Tessara is not initialized")                              \
    X(ZU_ERR_LIBRARY_NOT_LOADED, -120, "Frame grabber library not loaded")                             \
    X(ZU_ERR_NOT_INITIALIZED, -2001, "Frame grabber handle is not initialized")                        \
    X(ZU_ERR_INVALID_DATA_SIZE, -2002, "Invalid data size")                                            \
    X(ZU_ERR_INVALID_BUFFER_COUNT, -2010, "Invalid number of buffers")                                 \
    X(ZU_ERR_TOO_MANY_BUFFERS, -2011, "Too many buffers")                                              \
    X(ZU_ERR_NO_BOARD, -20, "No Tessara board available")                                              \
    X(ZU_ERR_NOT_ENOUGH_MEMORY, -2020, "Not enough memory available")                                  \
    X(ZU_ERR_MEMORY_WRITE_FAILED, -2026, "Can't write memory, configuration failed")                   \
    X(ZU_ERR_DMA_TRANSFER_FAILED, -600, "DMA transfer failed")                                         \
    X(ZU_ERR_MEMORY_ALREADY_ALLOCATED, -2024, "Memory already allocated")                              \
    X(ZU_ERR_INTERNAL, -2030, "Internal error")                                                        \
    X(ZU_ERR_INTERNAL_2, -2031, "Internal error")                                                      \
    X(ZU_ERR_CANNOT_START, -2040, "Cannot start frame grabber")                                        \
    X(ZU_ERR_CANNOT_STOP, -2042, "Cannot stop frame grabber")                                          \
    X(ZU_ERR_SYNC_ACQUIRE_NOT_SUPPORTED, -2045, "Acquiring synchronously not supported")               \
    X(ZU_ERR_INVALID_DESIGN, -2050, "Design is invalid")                                               \
    X(ZU_ERR_CONFIGURATION_FAILED, -2052, "Configuration failed")                                      \
    X(ZU_ERR_RECONFIGURATION_FAILED, -2053, "Reconfiguration failed")                                  \
    X(ZU_ERR_INVALID_APPLET_ID, -2055, "Invalid applet ID")                                            \
    X(ZU_ERR_NO_BUFFER, -2060, "No frame buffer allocated")                                            \
    X(ZU_ERR_BUFFER_IN_USE, -2061, "Frame buffer already in use by another DMA channel")               \
    X(ZU_ERR_INVALID_PARAMETER, -2070, "Invalid parameter")                                            \
    X(ZU_ERR_INVALID_VALUE, -2075, "Invalid value")                                                    \
    X(ZU_ERR_INVALID_FILENAME, -2076, "Invalid filename")                                              \
    X(ZU_ERR_INVALID_FILE_SIZE, -2077, "Invalid size of file")                                         \
    X(ZU_ERR_INVALID_TYPE, -2078, "Invalid type")                                                      \
    X(ZU_ERR_ALREADY_STARTED, -2090, "Frame grabber already started")                                  \
    X(ZU_ERR_CANNOT_LOAD_DESIGN, -2080, "Cannot load design")                                          \
    X(ZU_ERR_STILL_ACTIVE, -2100, "Frame grabber still active")                                        \
    X(ZU_ERR_NO_VALID_DESIGN, -2110, "No valid design")                                                \
    X(ZU_ERR_TIMEOUT, -2120, "Timeout")                                                                \
    X(ZU_ERR_NOT_IMPLEMENTED, -2130, "Not implemented")                                                \
    X(ZU_ERR_TRANSFER_NOT_ACTIVE, -3010, "Transfer not active")                                        \
    X(ZU_ERR_WRONG_TRIGGER_MODE, -2140, "Wrong trigger mode")                                          \
    X(ZU_ERR_WRONG_TRIGGER_STATE, -2141, "Wrong trigger state")                                        \
    X(ZU_ERR_BAD_CONFIG_FILE, -5000, "Bad configuration file")                                         \
    X(ZU_ERR_VALUE_OUT_OF_RANGE, -6000, "Value out of range")                                          \
    X(ZU_ERR_CLOCK_NOT_LOCKED, -3120, "Clock not locked")                                              \
    X(ZU_ERR_CANNOT_CHANGE_WIDTH, -7000, "Cannot change display width")                                \
    X(ZU_ERR_CANNOT_CHANGE_HEIGHT, -7005, "Cannot change display height")                              \
    X(ZU_ERR_CANNOT_CHANGE_SIZE, -7010, "Can not change display size")                                 \
    X(ZU_ERR_ALL_BUFFERS_BLOCKED, -2150, "All buffers blocked")                                        \
    X(ZU_ERR_REGISTER_UPDATE_FAILED, -7050, "Update of registers failed")                              \
    X(ZU_ERR_INVALID_MODULO, -7080, "Invalid modulo")                                                  \
    X(ZU_ERR_TOKEN_NOT_FOUND, -8000, "Token not found")                                                \
    X(ZU_ERR_REGISTER_WRITE_DENIED, -8010, "Write access on register denied")                          \
    X(ZU_ERR_INVALID_BOARD_NUMBER, -21, "Invalid board number")                                        \
    X(ZU_ERR_BOARD_INIT_FAILED, -22, "Board initialization failed")                                    \
    X(ZU_ERR_INVALID_CLOCK, -23, "Invalid clock value")                                                \
    X(ZU_ERR_INVALID_DESIGN_NAME, -26, "Invalid design name")                                          \
    X(ZU_ERR_DESIGN_PATH_KEY_NOT_FOUND, -121, "Registry key for the design path not found")            \
    X(ZU_ERR_RESOURCES_IN_USE, -28, "Resources are already in use")                                    \
    X(ZU_ERR_BOARD_LOCKED, -27, "Board is already locked")                                             \
    X(ZU_ERR_CLOCK_INIT_FAILED, -29, "Clock initialization failed")                                    \
    X(ZU_ERR_OMS_NOT_LOADED, -122, "Unable to load oms.dll")                                           \
    X(ZU_ERR_HAP_LOAD_EXCEPTION, -130, "Exception when loading hardware applet")                       \
    X(ZU_ERR_BOARD_OPEN_FAILED, -3000, "Board initialization failed")                                  \
    X(ZU_ERR_REGISTER_UPDATE_PROCESS_FAILED, -8020, "The register update process failed")              \
    X(ZU_ERR_INVALID_SHADING_FILE, -7060, "Invalid shading file string")                               \
    X(ZU_ERR_APC_REGISTERED, -2071, "Function not allowed while APC handler is registered")            \
    X(ZU_ERR_ACQUISITION_ACTIVE, -7090, "Parameter can not be changed while acquisition is active")    \
    X(ZU_ERR_APC_PRIORITY, -2072, "Unable to change APC thread priority")                              \
    X(ZU_ERR_APC_ALREADY_REGISTERED, -2073, "APC Callback already registered")                         \
    X(ZU_ERR_VALUE_TOO_HIGH, -2079,                                                                     \
      "New value too high for parameterized frames per second, signal width or downscale")             \
    X(ZU_ERR_FILE_ACCESS_DENIED, -5001, "File access denied")                                          \
    X(ZU_ERR_NO_EVENTS, -2160, "No event types available")                                             \
    X(ZU_ERR_EVENTS_NOT_COMBINABLE, -2161, "The requested  events cannot be combined to one handler")  \
    X(ZU_ERR_INVALID_EVENT_MASK, -2162, "Tried to use an invalid event mask")                          \
    X(ZU_ERR_MODULE_LOAD_FAILED, -123, "Unable to load module library")                                \
    X(ZU_ERR_MODULE_LOAD_FAILED_2, -124, "Unable to load module library")                              \
    X(ZU_ERR_SIZE, -200, "Size error")                                                                 \
    X(ZU_ERR_INVALID_POINTER, -300, "Invalid pointer")                                                 \
    X(ZU_ERR_RANGE, -400, "Range error")                                                               \
    X(ZU_ERR_OUT_OF_MEMORY, -500, "Not enough memory")                                                 \
    X(ZU_ERR_HAP_MISMATCH, -700, "HAP files don't match")                                              \
    X(ZU_ERR_VERSION_MISMATCH, -701, "Version mismatch, the requested feature is not supported")       \
    X(ZU_ERR_RUNTIME_TOO_OLD, -703, "The Runtime version used is too old")                             \
    X(ZU_ERR_ACCESS_DENIED, -702, "Access denied")                                                     \
    X(ZU_ERR_INVALID_REGISTER, -7040, "Invalid register")                                              \
    X(ZU_ERR_NOT_STARTED, -4000, "Still not started")                                                  \
    X(ZU_ERR_CANNOT_CHANGE_FORMAT, -7030, "Cannot change camera format")                               \
    X(ZU_ERR_SHADING_TIMEOUT, -7070, "Write line shading timeout")                                     \
    X(ZU_ERR_INVALID_IMAGE_DIMENSIONS, -7071, "Invalid image dimensions")                              \
    X(ZU_ERR_NO_PICTURE, -2, "No picture available")                                                   \
    X(ZU_ERR_QUONDIR_NOT_SET, -5, "QUONDIR5 not set")                                                  \
    X(ZU_ERR_INVALID_PORT, -61, "Invalid port number")                                                 \
    X(ZU_ERR_DEVICE_IO, -9000, "Device input/output error")                                            \
    X(ZU_ERR_INVALID_CONFIG_REGION, -9001, "Invalid configuration region")                             \
    X(ZU_ERR_DEVICE_REMOVED, -9002, "Device was removed")                                              \
    X(ZU_ERR_OVERFLOW, -401, "Internal overflow")                                                      \
    X(ZU_ERR_ABORTED, -2091, "Operation aborted")                                                      \
    X(ZU_ERR_INVALID_FILE_CONTENT, -7072, "Invalid file content")                                      \
    X(ZU_ERR_INDEX_RANGE, -7073, "Range error")                                                        \
    X(ZU_ERR_FIELD_PARAMETER_NOT_IN_FILE, -9003, "Field parameter is not in file")                     \
    X(ZU_ERR_HAP_CORRUPTED, -7021, "HAP file is corrupted")

/* Turns one row of the error table into one enumerator and drops the text, so X(ZU_ERR_TIMEOUT,
   -2120, "Timeout") becomes ZU_ERR_TIMEOUT = (-2120). Because each row gives its own value, the
   order of the rows decides the lookup but has no effect on the enum, and a row can be moved or
   inserted without renumbering its neighbours. A name used in two rows stops the build, while a
   code used twice compiles, and a search from the top would then reach only the text of the first
   row. The comma after the last row is allowed in an enum. The macro is undefined right after its
   single use. */
#define TAVRIK5_ERROR_ENUM_ENTRY(name, code, text) name = (code),

/* Named error codes (plain int32 values in every function's result). */
enum ZuErrorCode { TAVRIK5_ERROR_TABLE(TAVRIK5_ERROR_ENUM_ENTRY) };

#undef TAVRIK5_ERROR_ENUM_ENTRY

#endif /* TAVRIK5_ERRORS_H */
