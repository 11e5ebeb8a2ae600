/*
 * Opens a grabber for the length of a scope and gives tests two independent views of it. The
 * setters and readers go through the runtime's exports, while the design calls reach the simulated
 * design behind the same handle, so a test can set a value on one side and check it on the other.
 * Failed reads of doubles, texts and design values are recorded as test failures; integer reads
 * and the setters return the code for the test to judge. Opening may fail, so a test checks get()
 * for null before using the rest.
 */
#pragma once
// A grabber of Zarnex_A1 on simulated board 0 for the parameter tests: the
// applet's parameters through the runtime's exports, the design's values
// read and written directly, and the applet's parameter descriptions.
#include <quon_parameter_info.h>
#include <quon_sim_modrun.h>
#include <tavrik5.h>
#include <tavrik5_params.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zarnex::testing {

class AppletGrabber {
public:
    explicit AppletGrabber(uint32_t flags = 0) : fg_(Zu_InitEx("Zarnex_A1", 0, flags)) {}
    ~AppletGrabber()
    {
        if (fg_)
            Zu_FreeGrabber(fg_);
    }
    // The destructor frees the handle, so a copy would free it twice.
    AppletGrabber(const AppletGrabber&) = delete;
    AppletGrabber& operator=(const AppletGrabber&) = delete;
    Zu_Struct_s* get() const { return fg_; }

    int32_t set(int32_t id, int32_t value) { return Zu_setParameterWithType(fg_, id, &value, 0, ZU_PARAM_TYPE_INT32_T); }
    int32_t setDouble(int32_t id, double value)
    {
        return Zu_setParameterWithType(fg_, id, &value, 0, ZU_PARAM_TYPE_DOUBLE);
    }
    int32_t setText(int32_t id, const char* text)
    {
        return Zu_setParameterWithType(fg_, id, text, 0, ZU_PARAM_TYPE_CHAR_PTR);
    }
    // The value, or the error code when the read fails.
    int64_t read(int32_t id)
    {
        int32_t value = 0;
        const int32_t result = Zu_getParameterWithType(fg_, id, &value, 0, ZU_PARAM_TYPE_INT32_T);
        // Value and error code share one result, so a test expecting a negative value cannot tell
        // it from a refusal.
        return result == 0 ? value : result;
    }
    double readDouble(int32_t id)
    {
        // Stays visible as -1 when a failed read leaves it untouched.
        double value = -1;
        EXPECT_EQ(Zu_getParameterWithType(fg_, id, &value, 0, ZU_PARAM_TYPE_DOUBLE), 0) << id;
        return value;
    }
    std::string readText(int32_t id)
    {
        // With this type the applet supplies the string and the caller receives a pointer to it.
        // The text is copied first and the pointer then handed back to the runtime for release.
        char* text = nullptr;
        EXPECT_EQ(Zu_getParameterWithType(fg_, id, &text, 0, ZU_PARAM_TYPE_CHAR_PTR_PTR), 0) << id;
        std::string value = text ? text : "(none)";
        if (text)
            Zu_freeParameterStringWithType(fg_, id, text, 0, ZU_PARAM_TYPE_CHAR_PTR_PTR);
        return value;
    }

    // A design value by its path, "Device1_Process0_" left out.
    static std::string fullPath(const std::string& path)
    {
        // "CameraSimulator_Offset_Value" becomes "Device1_Process0_CameraSimulator_Offset_Value";
        // a path that already starts with "Device1_" is taken as it is.
        return path.rfind("Device1_", 0) == 0 ? path : "Device1_Process0_" + path;
    }
    int64_t design(const std::string& path, int32_t type = ZU_PARAM_TYPE_UINT32_T)
    {
        const std::string full = fullPath(path);
        int64_t v = 0;
        // The variable has to match the width of the type, since its size is passed along. Types
        // other than these two are read into 32 unsigned bits, and an unsigned 64-bit value above
        // INT64_MAX comes out negative.
        if (type == ZU_PARAM_TYPE_INT32_T) {
            int32_t i = 0;
            EXPECT_EQ(QuonSimDesignGetParamByName(fg_->hapHandle, full.c_str(), type, &i, sizeof i), 0) << full;
            v = i;
        } else if (type == ZU_PARAM_TYPE_UINT64_T) {
            uint64_t u = 0;
            EXPECT_EQ(QuonSimDesignGetParamByName(fg_->hapHandle, full.c_str(), type, &u, sizeof u), 0) << full;
            v = static_cast<int64_t>(u);
        } else {
            uint32_t u = 0;
            EXPECT_EQ(QuonSimDesignGetParamByName(fg_->hapHandle, full.c_str(), type, &u, sizeof u), 0) << full;
            v = u;
        }
        return v;
    }
    std::string designText(const std::string& path)
    {
        const std::string full = fullPath(path);
        char text[512] = {};
        EXPECT_EQ(QuonSimDesignGetParamByName(fg_->hapHandle, full.c_str(), 6, text, sizeof text), 0) << full;
        return text;
    }
    // The design itself changing a value (status values included).
    void update(const std::string& path, uint32_t value)
    {
        const std::string full = fullPath(path);
        const int32_t index = QuonSimDesignParamIndex(fg_->hapHandle, full.c_str());
        // A fatal assertion leaves this function but not the calling test, which goes on with the
        // value unchanged.
        ASSERT_GE(index, 0) << full;
        ASSERT_EQ(QuonSimDesignUpdateParam(fg_->hapHandle, index, ZU_PARAM_TYPE_UINT32_T, &value), 0) << full;
    }

    // The applet's description node of a parameter (port 0), or null.
    const ParameterInfoNode* node(int32_t id) const
    {
        // The siblings at the top are walked here; find goes down into the children and does not
        // follow next itself.
        for (const ParameterInfoNode* n = Zu_getParameterInfo(fg_, 0); n; n = n->next)
            if (const ParameterInfoNode* found = find(n, id))
                return found;
        return nullptr;
    }

private:
    static const ParameterInfoNode* find(const ParameterInfoNode* n, int32_t id)
    {
        if (!n)
            return nullptr;
        if (n->kind == ParameterInfoKind_Category) {
            for (int32_t i = 0; i < n->value.category.childCount; ++i)
                if (const ParameterInfoNode* found = find(n->value.category.children[i], id))
                    return found;
            return nullptr;
        }
        return n->id == id ? n : nullptr;
    }

    Zu_Struct_s* fg_;
};

}  // namespace zarnex::testing
