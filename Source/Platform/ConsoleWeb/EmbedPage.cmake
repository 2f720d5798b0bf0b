# Writes OUTPUT, a C++ source holding each file of FILES (the web page's
# documents) as a string named after it: index.html -> kPage_index_html.
set(content "// Made by EmbedPage.cmake from the files of Page/; edit those.\n#include \"Platform/ConsoleWeb/WebPage.h\"\n\nnamespace platform::consoleweb {\n\n")
set(table "")
foreach(file ${FILES})
  get_filename_component(name ${file} NAME)
  string(MAKE_C_IDENTIFIER ${name} id)
  file(READ ${file} text)
  string(APPEND content "static const char kPage_${id}[] = R\"ubrapage(${text})ubrapage\";\n")
  string(APPEND table "    {\"${name}\", kPage_${id}},\n")
endforeach()
string(APPEND content "\nconst std::vector<PageFile>& PageFiles()\n{\n    static const std::vector<PageFile> files = {\n${table}    };\n    return files;\n}\n\n}  // namespace platform::consoleweb\n")
file(WRITE ${OUTPUT}.tmp "${content}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
