# Every library comes from a Debian package; see scripts/install-deps.sh.
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED)
find_package(SDL2 CONFIG REQUIRED)
find_package(GLEW REQUIRED)
find_package(glm CONFIG REQUIRED)
find_package(nlohmann_json CONFIG REQUIRED)
find_package(TinyGLTF CONFIG REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
# Duktape is compiled from the source that duktape-dev ships (see Framework/Scripting/DuktapeBuild.c).
find_file(ZORVA_DUKTAPE_SOURCE duktape.c PATHS /usr/share/duktape NO_DEFAULT_PATH REQUIRED)
find_file(ZORVA_DUKTAPE_CONFIG duk_config.h PATHS /usr/share/duktape NO_DEFAULT_PATH REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
# Video nodes decode their files on the CPU. The engine loads FFmpeg's libraries when the first video
# opens (Framework/Texturing/Internal/FFmpegLibrary.h), so it takes only their headers; programs
# that call FFmpeg themselves (the clip writer's users) link PkgConfig::FFMPEG.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)

add_library(ZorvaDependencies INTERFACE)
target_link_libraries(ZorvaDependencies INTERFACE
    SDL2::SDL2 GLEW::GLEW OpenGL::GL glm::glm nlohmann_json::nlohmann_json TinyGLTF::TinyGLTF
    PkgConfig::STB PkgConfig::IMGUI PkgConfig::SNDFILE PkgConfig::MPG123
    Threads::Threads ${CMAKE_DL_LIBS})
target_include_directories(ZorvaDependencies SYSTEM INTERFACE
    $<TARGET_PROPERTY:PkgConfig::FFMPEG,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(ZorvaDependencies INTERFACE $<TARGET_PROPERTY:PkgConfig::FFMPEG,INTERFACE_COMPILE_OPTIONS>)
target_compile_definitions(ZorvaDependencies INTERFACE GLM_FORCE_CTOR_INIT GLM_ENABLE_EXPERIMENTAL)
