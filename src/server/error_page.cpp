/*
 * Builds the small HTML page sent for an error status: reason_phrase picks the name, and
 * error_page puts number and name into both title and heading, so 404 reads "404 Not Found" and
 * 502, which the switch lacks, reads "502 Error".
 */
#include "server/error_page.hpp"

namespace velmora::server {

std::string_view reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

std::string error_page(int status) {
  const std::string title = std::to_string(status) + " " + std::string(reason_phrase(status));
  // Nothing needs escaping, since the title holds only a number and a fixed phrase.
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body><h1>" + title + "</h1></body></html>\n";
}

}  // namespace velmora::server
