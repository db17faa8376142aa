/*
 * Turns a run-time error number into a class and a message and shows both in a framed notice. The
 * class comes from the number's range and the message from a table, independently, so a number
 * missing from the table still gets a class. All output goes through DoorOutput, so the caller's
 * port must still be open for a remote caller to see the notice; the exit procedure reports before
 * it releases the port.
 */
#include "door/error_report.h"

#include <array>

#include "door/run_end.h"

namespace kestravo {
namespace {

struct ErrorMessage {
  int number;
  std::string_view text;
};

// Searched from the front by number, so gaps are harmless. The array size must match the entries:
// a size too large would leave entries with number 0 and an empty text, which error 0 would then
// match.
constexpr std::array<ErrorMessage, 37> kErrorMessages = {{
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Bad file handle"},
    {12, "Bad file access code"},
    {15, "Bad drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {100, "Disk read error, read past eof on Typed File"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Bad numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown diskette unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown diskette type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {kHeapOverflow, "Heap overflow (Not enough memory to run)"},
    {204, "Bad pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Bad floating point operation"},
}};

// Neither count may be negative, as the cast would turn it into a huge length.
std::string BoxLine(std::string_view title, int before, int after) {
  std::string line = "  ";
  line.append(static_cast<std::size_t>(before), '\xC4');
  line += title;
  line.append(static_cast<std::size_t>(after), '\xC4');
  return line;
}

// "  <class>: <message>" for an error number.
void WriteErrorDescription(DoorOutput& output, int error) {
  // Error 103, for example, gives "  I/O ERROR: File not open".
  std::string line = "  ";
  line += ErrorClassText(error);
  line += ": ";
  line += ErrorMessageText(error);
  output.WriteLine(line);
}

}  // namespace

std::string_view ErrorClassText(int error) {
  if (error >= 1 && error <= 99) return "DOS ERROR";
  if (error >= 100 && error <= 149) return "I/O ERROR";
  if (error >= 150 && error <= 199) return "CRITICAL ERROR";
  if (error >= 200 && error <= 249) return "FATAL ERROR";
  // Reached by 0, negative numbers and anything from 250 up.
  return "UNKNOWN ERROR";
}

std::string_view ErrorMessageText(int error) {
  for (const ErrorMessage& message : kErrorMessages) {
    if (message.number == error) return message.text;
  }
  return "Unkown.";
}

// May stop partway: NewLine and WriteLine throw OrderlyStop when the caller hangs up or a stop
// request arrives, and Door::Finish then ends the run with that stop's code.
void ReportRunTimeError(DoorOutput& output, const std::string& programPath, int error) {
  output.SetColour(7, 0);
  output.ClearScreens();
  output.NewLine();
  output.WriteLine("  PCEKiT has intercepted a run-time error!");
  output.NewLine();
  output.WriteLine("  Exception: Your computer has attempted to execute an invalid");
  output.WriteLine("  instruction due to an error in one of your programs,");
  output.WriteLine("  namely: " + programPath);
  output.NewLine();
  output.WriteLine("  This is NOT a PCEKiT error, but PCEKiT is reporting the error so");
  output.WriteLine("  you will know what program caused the error and so you can take");
  output.WriteLine("  appropriate steps to prevent this same error from occuring again.");
  output.NewLine();
  output.WriteLine("  Please write down the information below and contact the publisher");
  output.WriteLine("  of " + programPath + " so they may correct the problem. ");
  output.WriteLine("  It might also be a good idea to write down WHEN this error occures,");
  output.WriteLine("  it may be valuable information for the programmer.");
  output.NewLine();
  // The title is 21 characters, so 7 + 21 + 37 makes 65, the width of the closing rule below; a
  // new title needs new counts.
  output.WriteLine(BoxLine("[ ERROR INFORMATION ]", 7, 37));
  WriteErrorDescription(output, error);
  output.WriteLine(BoxLine("", 65, 0));
  output.NewLine();
}

}  // namespace kestravo
