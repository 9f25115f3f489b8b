#pragma once

namespace tessam {

// Which renderer Qt Quick draws the windows with. Where OpenGL could only run
// in software (Mesa's llvmpipe or softpipe on a display without direct
// rendering, such as Xvfb or a remote X display), Qt Quick's own software
// renderer draws the same windows and spares the GL driver's memory (about
// 90 MB resident). Made once, after the application object and before the
// first window.
class SceneGraphChoice {
public:
    struct Facts {
        bool chosenByUser = false;     // QT_QUICK_BACKEND or QSG_RHI_BACKEND is set
        bool softwareGlForced = false; // LIBGL_ALWAYS_SOFTWARE asks Mesa for software
        bool x11 = false;              // the windows go to an X server
        bool directRendering = false;  // that server offers DRI3 or DRI2
        bool renderDevice = false;     // a GPU device node exists (/dev/dri/renderD*, /dev/nvidiactl)
    };

    static bool preferSoftware(const Facts& facts);
    // Reads the facts of this process and its display.
    static Facts probe();
    // Selects the software renderer when the facts call for it; true when it did.
    static bool apply();
};

}  // namespace tessam
