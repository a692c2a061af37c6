// A library that loads fine but registers no plug-in object.
extern "C" int tavi_empty_plugin_marker() {
    return 0;
}
