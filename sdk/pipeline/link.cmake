# The pipeline's image primitives (platform/ipp, over OpenCV).
target_link_libraries(nembra_core PUBLIC platform_ipp)
