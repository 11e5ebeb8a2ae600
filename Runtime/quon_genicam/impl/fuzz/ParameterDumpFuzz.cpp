// Reads a parameter dump onto the test camera (stop-on-error from the first
// byte), then writes the camera's dump again.
#include "FakePort.h"
#include "ParameterDump.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

using namespace quon::genicam;
using namespace quon::genicam::testing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ConnectedCamera* camera = [] {
        auto* c = new ConnectedCamera;
        c->camera.Connect();
        return c;
    }();
    PowerUpTestCamera(camera->memory);
    if (size == 0)
        return 0;
    const bool stopOnError = data[0] & 1;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    GenICamParameterDump::Read(in, camera->camera.GetNodeMap(), stopOnError);
    std::ostringstream out;
    GenICamParameterDump::Write(out, camera->camera.GetNodeMap());
    return 0;
}
