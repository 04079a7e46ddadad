# Settings of every Windows build: the Windows 10 API, lean system headers,
# and programs linked statically, so that tarnwick-server.exe needs nothing
# beyond the system's own DLLs.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
add_link_options(-static)
