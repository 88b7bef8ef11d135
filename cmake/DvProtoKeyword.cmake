# Renames the C++ namespace "template" of a generated schema to "template_"
# (PB_CC, PB_H), as newer protoc versions do for packages named by keywords.
foreach(f ${PB_CC} ${PB_H})
  file(READ ${f} code)
  string(REPLACE "namespace template {" "namespace template_ {" code "${code}")
  string(REPLACE "namespace template\n" "namespace template_\n" code "${code}")
  string(REPLACE "::template::" "::template_::" code "${code}")
  string(REPLACE "}  // namespace template\n" "}  // namespace template_\n" code "${code}")
  file(WRITE ${f} "${code}")
endforeach()
