# The pipeline's image primitives (platform/ipp, over OpenCV).
target_link_libraries(nembra_core PUBLIC platform_ipp)

# The predefined pseudo-colour maps: a self-contained library that the application's
# pseudo-colour dialogs link as well (excluded from the nembra_core glob in sdk/CMakeLists.txt).
add_library(nembra_colormaps STATIC pipeline/ColorMaps.cpp pipeline/ColorMapData.cpp)
target_link_libraries(nembra_core PUBLIC nembra_colormaps)
