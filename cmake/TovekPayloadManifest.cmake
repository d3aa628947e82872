# Payload settings: the list of payload files, the check of a manifest in `sha256sum` format,
# and the header that gives the installer its download location and the payload files with
# their expected digests.
#
# Used three ways, so every route shares the same list, checks and header:
#   include() at configure time (a manifest given through TOVEK_PAYLOAD_MANIFEST; the demo
#   payloads and the names file);
#   cmake [-DPAYLOAD_DIR=dir] -DMANIFEST=file -DHEADER=file -DHOST=host
#         [-DTOVEK_DOWNLOAD_PATH=path] -P this file
#   at build time; with PAYLOAD_DIR the manifest is first written from the files in that dir;
#   cmake -DNAMES_FILE=file -P this file, for scripts that need the names before any build.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  # A script run starts with old policies; the functions below are recorded with these.
  cmake_minimum_required(VERSION 3.25)
endif()

# The payload files in download order: the one list of them. The header lists them in this
# order whatever the manifest's order; the demo build makes a stand-in for each (demo/); the
# scripts and tests read them from the names file (tovek_write_payload_names). tovek.exe is the
# program the installer starts and links on the desktop.
set(TOVEK_PAYLOAD_NAMES "tovek.exe;vcruntime140.dll;VMProtectSDK64.dll")

# The path on the download host that the payload names are appended to, unless the build says
# otherwise (TOVEK_DOWNLOAD_PATH): each published release has a folder of its own below it.
set(TOVEK_DEFAULT_DOWNLOAD_PATH "/zh/tovek/")

# How the download location is reached unless the build says otherwise (TOVEK_DOWNLOAD_SCHEME):
# "http" (TCP 80) or "https" (TLS, TCP 443).
set(TOVEK_DEFAULT_DOWNLOAD_SCHEME "http")

# Fails unless `scheme` is one the installer speaks.
function(tovek_check_download_scheme scheme)
  if(NOT scheme MATCHES "^(http|https)$")
    message(FATAL_ERROR
      "TOVEK_DOWNLOAD_SCHEME is '${scheme}': give 'http' (port 80) or 'https' (port 443).")
  endif()
endfunction()

# Fails unless every one of `fallbacks` (a ;-list) is a whole download location of its own,
# "http://HOST/PATH/" or "https://HOST/PATH/", HOST and PATH under the rules of the main one.
function(tovek_check_download_fallbacks fallbacks)
  foreach(url IN LISTS fallbacks)
    if(NOT url MATCHES "^(https?)://([^/]*)(/.*)$")
      message(FATAL_ERROR
        "TOVEK_DOWNLOAD_FALLBACKS holds '${url}': give full base URLs, http://HOST/PATH/ or "
        "https://HOST/PATH/, separated by ';'.")
    endif()
    tovek_check_download_host("${CMAKE_MATCH_2}")
    tovek_check_download_path("${CMAKE_MATCH_3}")
  endforeach()
endfunction()

# Fails unless `host` can stand between "http://" (or "https://") and the download path: a name or an IPv4
# address, with no port, user information, path or blank.
function(tovek_check_download_host host)
  # Lower case only: names resolve whatever their case, but an object store matches the Host
  # header to its bucket case-sensitively, so a capital would make every install fail quietly.
  if(NOT host MATCHES "^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
    message(FATAL_ERROR
      "TOVEK_DOWNLOAD_HOST is '${host}': give a host name or IPv4 address only, in lower case "
      "(letters a-z, digits, '.' and '-'; no scheme, port, user or path).")
  endif()
endfunction()

# Fails unless `path` can follow the host in the download location as it is: "/", or segments
# of RFC 3986 unreserved characters (2.3), so nothing needs percent-encoding, each followed by
# "/" so a name can be appended; no "." or ".." segment (RFC 3986 5.2.4 would remove it, so the
# request would name another object than the build meant); at most 200 characters, so the
# request line and Host header always fit the installer's 1024-byte request.
function(tovek_check_download_path path)
  string(LENGTH "${path}" length)
  if(NOT path MATCHES "^/([A-Za-z0-9._~-]+/)*$" OR path MATCHES "/\\.\\.?/" OR length GREATER 200)
    message(FATAL_ERROR
      "TOVEK_DOWNLOAD_PATH is '${path}': give a path that starts and ends with '/', such as "
      "'${TOVEK_DEFAULT_DOWNLOAD_PATH}' or '/zh/tovek/1.2.0/', of at most 200 characters; "
      "between the slashes only letters, digits, '.', '_', '~' and '-', and no empty, '.' or "
      "'..' segment.")
  endif()
endfunction()

# The payload is checked in blocks of this many bytes (the last one shorter), each against its
# own pinned digest, as well as whole: the installer's block size (staging/block_map.h).
set(TOVEK_PAYLOAD_BLOCK_SIZE 1048576)

# Sets `out_var` to the lower-case SHA-256 of each block of the file at `path`, in order, as
# split(1) cuts it and sha256sum(1) hashes each piece in turn.
function(tovek_block_digests path out_var)
  execute_process(COMMAND split -b ${TOVEK_PAYLOAD_BLOCK_SIZE} "--filter=sha256sum | cut -c1-64"
                          "${path}"
                  OUTPUT_VARIABLE digests RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Could not take the block digests of '${path}' (split: ${failed}).")
  endif()
  string(STRIP "${digests}" digests)
  string(REPLACE "\n" ";" digests "${digests}")
  set(${out_var} "${digests}" PARENT_SCOPE)
endfunction()

# Writes `manifest` from the payload files in `dir`, touching it only when its text changes (so
# the header is not rebuilt for nothing). Each file's sha256sum line follows comment lines with
# its size, "# size <bytes>  <name>", and the digest of each of its blocks in order,
# "# block <index> <64 hex digits>  <name>": `sha256sum -c` skips comment lines, so the
# manifest stays checkable with it.
function(tovek_write_manifest_from_dir dir manifest)
  set(text "")
  foreach(name IN LISTS TOVEK_PAYLOAD_NAMES)
    if(NOT EXISTS "${dir}/${name}")
      message(FATAL_ERROR "Payload file '${dir}/${name}' was not built.")
    endif()
    file(SHA256 "${dir}/${name}" digest)
    file(SIZE "${dir}/${name}" size)
    string(APPEND text "# size ${size}  ${name}\n")
    tovek_block_digests("${dir}/${name}" blocks)
    set(index 0)
    foreach(block IN LISTS blocks)
      string(APPEND text "# block ${index} ${block}  ${name}\n")
      math(EXPR index "${index} + 1")
    endforeach()
    string(APPEND text "${digest}  ${name}\n")
  endforeach()
  tovek_write_if_changed("${manifest}" "${text}")
endfunction()

# Writes the payload names to `path`, one a line in download order, for scripts and tests.
function(tovek_write_payload_names path)
  list(JOIN TOVEK_PAYLOAD_NAMES "\n" text)
  tovek_write_if_changed("${path}" "${text}\n")
endfunction()

function(tovek_write_if_changed path text)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${text}")
endfunction()

# Reads `manifest` and sets `out_var` to the lower-case digests and `sizes_var` to the sizes,
# both in TOVEK_PAYLOAD_NAMES order, and, when given a fourth argument, that variable to each
# payload's block digests in the same order: one element a payload, its digests joined by ","
# ("-" for a payload whose blocks the manifest does not give: it is checked whole only). A
# payload's block lines ("# block <index> <64 hex digits>  <name>") are all or none: indices
# from 0 in order, as many as the size has blocks. Fails with a message naming the manifest and the fault when
# the file is missing, a line is neither "<64 hex digits><blank><blank or *><name>" nor
# "# size <bytes>  <name>", the names are not exactly the payloads, or a payload has no size:
# the installer refuses any answer of another length, so a size is as binding as a digest.
function(tovek_read_manifest manifest out_var sizes_var)
  set(blocks_var "${ARGV3}")
  set(where "TOVEK_PAYLOAD_MANIFEST '${manifest}'")
  if(NOT EXISTS "${manifest}" OR IS_DIRECTORY "${manifest}")
    message(FATAL_ERROR "${where} does not exist or is not a file.")
  endif()
  file(READ "${manifest}" text)
  # One list element per line; a semicolon inside a line must not split it.
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  set(seen "")
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line STREQUAL "")
      continue()
    endif()
    # Comment lines (sha256sum -c skips them) carry the sizes.
    if(line MATCHES "^#")
      if(line MATCHES "^# size ([0-9]+)  ?([^ ].*)$")
        set(size "${CMAKE_MATCH_1}")
        set(name "${CMAKE_MATCH_2}")
        # 1024 bytes or fewer never count as a payload; past 2^31 - 1 the client cannot count.
        string(LENGTH "${size}" size_length)
        if(size_length GREATER 10 OR size LESS_EQUAL 1024 OR size GREATER 2147483647)
          message(FATAL_ERROR
            "${where}, line ${number}: the size of '${name}' must lie in 1025..2147483647 "
            "bytes, found '${size}'.")
        endif()
        if(DEFINED "size_${name}")
          message(FATAL_ERROR "${where}, line ${number}: '${name}' has two sizes.")
        endif()
        set("size_${name}" "${size}")
      elseif(line MATCHES "^# block ([0-9]+) ([0-9A-Fa-f]+)  ?([^ ].*)$")
        set(index "${CMAKE_MATCH_1}")
        string(TOLOWER "${CMAKE_MATCH_2}" block)
        set(name "${CMAKE_MATCH_3}")
        string(LENGTH "${block}" block_length)
        list(LENGTH "blocks_${name}" have)
        if(NOT block_length EQUAL 64 OR NOT index EQUAL have)
          message(FATAL_ERROR
            "${where}, line ${number}: expected '# block ${have} <64 hexadecimal digits>  "
            "${name}', found '${line}'.")
        endif()
        list(APPEND "blocks_${name}" "${block}")
      endif()
      continue()  # any other comment, as sha256sum -c skips it
    endif()
    set(hex "")
    if(line MATCHES "^([0-9A-Fa-f]+) [ *](.+)$")
      set(hex "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
    endif()
    string(LENGTH "${hex}" hex_length)
    if(NOT hex_length EQUAL 64)
      message(FATAL_ERROR
        "${where}, line ${number}: expected '<64 hexadecimal digits>  <file name>' "
        "(sha256sum format), found '${line}'.")
    endif()
    if(NOT name IN_LIST TOVEK_PAYLOAD_NAMES)
      string(REPLACE ";" ", " expected "${TOVEK_PAYLOAD_NAMES}")
      message(FATAL_ERROR
        "${where}, line ${number}: '${name}' is not a payload file; the manifest must list "
        "exactly ${expected}.")
    endif()
    if(name IN_LIST seen)
      message(FATAL_ERROR "${where}, line ${number}: '${name}' is listed twice.")
    endif()
    list(APPEND seen "${name}")
    string(TOLOWER "${hex}" hex)
    set("digest_${name}" "${hex}")
  endforeach()
  set(digests "")
  set(sizes "")
  foreach(name IN LISTS TOVEK_PAYLOAD_NAMES)
    if(NOT name IN_LIST seen)
      message(FATAL_ERROR "${where} does not list '${name}'.")
    endif()
    if(NOT DEFINED "size_${name}")
      message(FATAL_ERROR
        "${where} gives no size for '${name}': add the line '# size <bytes>  ${name}' "
        "(scripts/publish.sh writes it).")
    endif()
    list(APPEND digests "${digest_${name}}")
    list(APPEND sizes "${size_${name}}")
    list(LENGTH "blocks_${name}" have)
    if(have EQUAL 0)
      list(APPEND blocks "-")
      continue()
    endif()
    math(EXPR want "(${size_${name}} + ${TOVEK_PAYLOAD_BLOCK_SIZE} - 1) / ${TOVEK_PAYLOAD_BLOCK_SIZE}")
    if(NOT have EQUAL want)
      message(FATAL_ERROR
        "${where} gives ${have} block digests for '${name}': its ${size_${name}} bytes make "
        "${want} blocks of ${TOVEK_PAYLOAD_BLOCK_SIZE} (the last one shorter).")
    endif()
    list(JOIN "blocks_${name}" "," joined)
    list(APPEND blocks "${joined}")
  endforeach()
  set(${out_var} "${digests}" PARENT_SCOPE)
  set(${sizes_var} "${sizes}" PARENT_SCOPE)
  if(blocks_var)
    set(${blocks_var} "${blocks}" PARENT_SCOPE)
  endif()
endfunction()

# Sets `out_var` to the C++ initializer of the digest `hex`: its 32 bytes, eight a line, so the
# generated file stays readable.
function(tovek_digest_initializer hex indent out_var)
  set(bytes "")
  foreach(at RANGE 0 62 2)
    string(SUBSTRING "${hex}" ${at} 2 byte)
    if(at EQUAL 0)
      string(APPEND bytes "{")
    elseif(at EQUAL 16 OR at EQUAL 32 OR at EQUAL 48)
      string(APPEND bytes ",\n${indent} ")
    else()
      string(APPEND bytes ", ")
    endif()
    string(APPEND bytes "0x${byte}")
  endforeach()
  set(${out_var} "${bytes}}" PARENT_SCOPE)
endfunction()

# Writes the header: DownloadBaseUrl and PayloadFiles (see download/payload_file.h), each
# payload with the digests of its blocks when `blocks` (tovek_read_manifest's fourth list; left
# out, or "-" for a payload, none) gives them. The path of DownloadBaseUrl is
# TOVEK_DOWNLOAD_PATH as the caller sees it: the build's setting, or the -D of a script run.
function(tovek_write_payload_header header host digests sizes source)
  set(blocks "${ARGV5}")
  tovek_check_download_scheme("${TOVEK_DOWNLOAD_SCHEME}")
  tovek_check_download_host("${host}")
  tovek_check_download_path("${TOVEK_DOWNLOAD_PATH}")
  tovek_check_download_fallbacks("${TOVEK_DOWNLOAD_FALLBACKS}")
  set(fallback_entries "")
  foreach(url IN LISTS TOVEK_DOWNLOAD_FALLBACKS)
    string(APPEND fallback_entries "    L\"${url}\",\n")
  endforeach()
  list(LENGTH TOVEK_DOWNLOAD_FALLBACKS fallback_count)
  list(LENGTH TOVEK_PAYLOAD_NAMES count)
  if(NOT blocks)
    foreach(name IN LISTS TOVEK_PAYLOAD_NAMES)
      list(APPEND blocks "-")
    endforeach()
  endif()
  set(entries "")
  set(block_tables "")
  set(index 0)
  foreach(name digest size payload_blocks IN ZIP_LISTS TOVEK_PAYLOAD_NAMES digests sizes blocks)
    tovek_digest_initializer("${digest}" "        " bytes)
    set(block_span "{}")
    if(payload_blocks AND NOT payload_blocks STREQUAL "-")
      string(REPLACE "," ";" payload_blocks "${payload_blocks}")
      string(APPEND block_tables "inline constexpr staging::Sha256Digest PayloadBlocks${index}[] = {\n")
      foreach(block IN LISTS payload_blocks)
        tovek_digest_initializer("${block}" "    " block_bytes)
        string(APPEND block_tables "    ${block_bytes},\n")
      endforeach()
      string(APPEND block_tables "};\n\n")
      set(block_span "PayloadBlocks${index}")
    endif()
    string(APPEND entries "    {L\"${name}\",\n        ${bytes},\n        ${size},\n        ${block_span}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  tovek_write_if_changed("${header}" "\
// Generated by cmake/TovekPayloadManifest.cmake from ${source}; edit that, not this file.
#pragma once

#include <array>

#include \"download/payload_file.h\"

// Where the payload names are appended: scheme, download host, then the download path.
inline constexpr wchar_t DownloadBaseUrl[] = L\"${TOVEK_DOWNLOAD_SCHEME}://${host}${TOVEK_DOWNLOAD_PATH}\";

// Further download locations, tried in order after it for a payload it does not give.
inline constexpr std::array<const wchar_t*, ${fallback_count}> DownloadFallbackUrls{{
${fallback_entries}}};

// The SHA-256 of each block of a payload, in order, where the manifest gives them.
${block_tables}// The payload files in download order, each with the SHA-256 and size of the published file.
inline constexpr std::array<PayloadFile, ${count}> PayloadFiles{{
${entries}}};
")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED NAMES_FILE)
  tovek_write_payload_names("${NAMES_FILE}")
elseif(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(arg MANIFEST HEADER HOST)
    if(NOT DEFINED ${arg})
      message(FATAL_ERROR "usage: cmake [-DPAYLOAD_DIR=dir] -DMANIFEST=file -DHEADER=file -DHOST=host [-DTOVEK_DOWNLOAD_PATH=path] [-DTOVEK_DOWNLOAD_SCHEME=http|https] -P ${CMAKE_CURRENT_LIST_FILE}\n"
                          "   or: cmake -DNAMES_FILE=file -P ${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
  if(NOT DEFINED TOVEK_DOWNLOAD_PATH)
    set(TOVEK_DOWNLOAD_PATH "${TOVEK_DEFAULT_DOWNLOAD_PATH}")
  endif()
  if(NOT DEFINED TOVEK_DOWNLOAD_SCHEME)
    set(TOVEK_DOWNLOAD_SCHEME "${TOVEK_DEFAULT_DOWNLOAD_SCHEME}")
  endif()
  # On the command line the list's separators are ',' (a ';' would split the argument).
  if(DEFINED TOVEK_DOWNLOAD_FALLBACKS)
    string(REPLACE "," ";" TOVEK_DOWNLOAD_FALLBACKS "${TOVEK_DOWNLOAD_FALLBACKS}")
  endif()
  if(DEFINED PAYLOAD_DIR)
    tovek_write_manifest_from_dir("${PAYLOAD_DIR}" "${MANIFEST}")
  endif()
  tovek_read_manifest("${MANIFEST}" digests sizes blocks)
  tovek_write_payload_header("${HEADER}" "${HOST}" "${digests}" "${sizes}" "${MANIFEST}" "${blocks}")
  # Newer than the inputs even when unchanged, or the build would run this on every pass.
  file(TOUCH "${HEADER}" "${MANIFEST}")
endif()
