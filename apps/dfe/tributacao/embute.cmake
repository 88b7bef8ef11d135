# Writes the classification document IN into OUT as a byte array behind
# dv::tributacao::DocumentoClassificacaoTributaria().
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT}.tmp
"#include <string_view>\nnamespace dv::tributacao {\nnamespace {\nconst unsigned char kDocumento[] = {${bytes}};\n}\nstd::string_view DocumentoClassificacaoTributaria() { return {reinterpret_cast<const char*>(kDocumento), sizeof kDocumento}; }\n}  // namespace dv::tributacao\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
