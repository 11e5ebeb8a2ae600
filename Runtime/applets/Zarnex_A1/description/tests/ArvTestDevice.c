/*
 * Presents a single callback to Aravis as a device. The four class methods for memory and register
 * access all end in one helper, which asks the callback and turns a refusal into a GError. Class
 * initialisation installs them, so Aravis reaches them through the device class. The callback and
 * its context are set only after the object is created, so no access may happen during
 * construction.
 */
#include "ArvTestDevice.h"

typedef struct {
    /* Must stay the first member: GObject casts between the instance and its parent type. */
    ArvDevice parent;
    ArvTestMemoryAccess access;
    void* context;
} ArvTestDevice;

typedef struct {
    ArvDeviceClass parent_class;
} ArvTestDeviceClass;

G_DEFINE_TYPE(ArvTestDevice, arv_test_device, ARV_TYPE_DEVICE)

static gboolean access_memory(ArvDevice* device, guint64 address, guint32 size, void* buffer, gboolean write,
                              GError** error)
{
    ArvTestDevice* self = (ArvTestDevice*)device;
    if (self->access(self->context, address, size, buffer, write))
        return TRUE;
    g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR, "no register at 0x%" G_GINT64_MODIFIER "x",
                address);
    return FALSE;
}

static gboolean read_memory(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error)
{
    return access_memory(device, address, size, buffer, FALSE, error);
}

static gboolean write_memory(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error)
{
    return access_memory(device, address, size, buffer, TRUE, error);
}

static gboolean read_register(ArvDevice* device, guint64 address, guint32* value, GError** error)
{
    /* A register is a four-byte access whose bytes pass through in host order, without swapping. */
    return access_memory(device, address, 4, value, FALSE, error);
}

static gboolean write_register(ArvDevice* device, guint64 address, guint32 value, GError** error)
{
    return access_memory(device, address, 4, &value, TRUE, error);
}

static void arv_test_device_init(ArvTestDevice* self)
{
    (void)self;
}

static void arv_test_device_class_init(ArvTestDeviceClass* klass)
{
    ArvDeviceClass* device_class = ARV_DEVICE_CLASS(klass);
    device_class->read_memory = read_memory;
    device_class->write_memory = write_memory;
    device_class->read_register = read_register;
    device_class->write_register = write_register;
}

ArvDevice* arv_test_device_new(ArvTestMemoryAccess access, void* context)
{
    ArvTestDevice* device = g_object_new(arv_test_device_get_type(), NULL);
    device->access = access;
    device->context = context;
    return ARV_DEVICE(device);
}
