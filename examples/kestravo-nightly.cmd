@echo off
rem kestravo: refreshes the board's bulletins (KESTRAVO.ASC, KESTRAVO.ANS)
rem from USERS.DAT, as a maintenance event with no caller on line.
rem
rem Edit the four settings below, then let the Task Scheduler run this file
rem every night at 04:30 as the account that owns the BBS files (in a
rem command prompt run as administrator; /RP * asks for its password):
rem
rem   schtasks /Create /TN "kestravo bulletins" /SC DAILY /ST 04:30 /RU bbs /RP * /TR "C:\BBS\kestravo-nightly.cmd"
rem
rem Try it at once:   schtasks /Run /TN "kestravo bulletins"

rem The BBS home: the folder with USERS.DAT, EXPRESS.CFn and PCEDOOR.DAn.
set PCEXPRESS=C:\BBS
rem The bulletin folder: the bulletins are written here.
set BULLETINS=C:\BBS\BULLETIN
rem The node whose session files are read; pick one no caller is on then.
set NODE=0
rem The program.
set KESTRAVO=C:\kestravo\kestravo.exe

cd /d "%BULLETINS%" || exit /b 1
"%KESTRAVO%" -L -N%NODE% >NUL
