@echo off
rem kestravo: refreshes the board's bulletins (KESTRAVO.ASC, KESTRAVO.ANS)
rem from USERS.DAT, as a maintenance event with no caller on line.
rem
rem This file stays where the ZIP put it, in the examples folder beside
rem kestravo.exe (C:\kestravo\examples\ when the ZIP is unpacked into C:\).
rem Edit the three settings below, then let the Task Scheduler run this
rem file every night at 04:30 as the account that owns the BBS files (in a
rem command prompt run as administrator; /RP * asks for its password):
rem
rem   schtasks /Create /TN "kestravo bulletins" /SC DAILY /ST 04:30 /RU bbs /RP * /TR "C:\kestravo\examples\kestravo-nightly.cmd"
rem
rem Try it at once:   schtasks /Run /TN "kestravo bulletins"
rem
rem What the program says on standard error (why a run failed, a session
rem file it left out) goes with the date and time into kestravo-nightly.log
rem beside this file; a failed run adds a line with its exit code. The
rem file ends with the program's exit code, which the Task Scheduler shows
rem as the task's last result.

rem The BBS home: the folder with USERS.DAT, EXPRESS.CFn and PCEDOOR.DAn.
set PCEXPRESS=C:\BBS
rem The bulletin folder: the bulletins are written here.
set BULLETINS=C:\BBS\BULLETIN
rem The node whose session files are read; pick one no caller is on then.
set NODE=0

rem The program, in the folder above this file's; the log, beside it.
set KESTRAVO=%~dp0..\kestravo.exe
set LOG=%~dp0kestravo-nightly.log
set ERRORS=%~dp0kestravo-nightly.err

if not exist "%BULLETINS%\" (
  >>"%LOG%" echo %DATE% %TIME% the bulletin folder %BULLETINS% is missing
  exit /b 3
)
cd /d "%BULLETINS%"
"%KESTRAVO%" -L -N%NODE% >NUL 2>"%ERRORS%"
if errorlevel 1 goto failed
call :keep_errors
exit /b 0

:failed
set STATUS=%ERRORLEVEL%
call :keep_errors
>>"%LOG%" echo %DATE% %TIME% kestravo -L -N%NODE% ended with exit code %STATUS%
exit /b %STATUS%

rem Each line the program wrote on standard error, with the date and time.
:keep_errors
for /f "usebackq delims=" %%L in ("%ERRORS%") do >>"%LOG%" echo %DATE% %TIME% %%L
del "%ERRORS%" 2>NUL
exit /b 0
